#pragma once

#include <qlrouter/Constants.h>

#include "sim/RouterService.h"
#include "sim/WebApi.h"

namespace sim {

// The router as a plug-in meets it: PluginCenter on 9091, DataCenter on 9090 and the local web
// API on 80, all on the loopback host. Meant to run inside the sandbox, which owns those ports.
struct SubstituteRouter {
    RouterService pluginCenter{"PluginCenter", router::kPluginCenterPort};
    RouterService dataCenter{"DataCenter", router::kDataCenterPort};
    WebApi web{router::kWebApiPort};

    void start() {
        pluginCenter.start();
        dataCenter.start();
        web.start();
    }
    void stop() {
        web.stop();
        dataCenter.stop();
        pluginCenter.stop();
    }
};

}  // namespace sim

#pragma once

#include <string>

namespace router {

/// One client device connected to the router.
struct DeviceInfo {
    std::string ip;
    std::string mac;
};

/// The router's name, version and type, as PluginCenter reports them.
struct RouterInfo {
    std::string name;
    std::string version;
    std::string type;
};

}  // namespace router

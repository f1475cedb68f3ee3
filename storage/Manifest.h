#pragma once

#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>

#include <string>

namespace router::detail {

// The manifest's "plugin_id", read afresh on every call: the empty text when the manifest or the
// key is missing.
inline std::string manifestPluginId() {
    return ConfigUtils(kManifestPath).getConfigFromKey("plugin_id");
}

}  // namespace router::detail

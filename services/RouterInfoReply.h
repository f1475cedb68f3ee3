#pragma once

#include <qlrouter/DeviceInfo.h>
#include <qlrouter/detail/Json.h>

#include <cstdint>
#include <string>

#include "link/PluginCenterReply.h"

namespace router::detail {

// The router information reply (request 622): its code as pluginCenterCode reads it; on 0 all
// three fields are set, an absent or non-text member giving the empty text, otherwise `info`
// is untouched.
inline int32_t readRouterInfo(const std::string& reply, RouterInfo& info) {
    JsonPtr parsed = parseJson(reply);
    const int32_t code = pluginCenterCode(parsed.get());
    if (code != 0) return code;
    std::string fields[3];
    const char* keys[3] = {"name", "version", "type"};
    for (int i = 0; i < 3; ++i) textMember(parsed.get(), keys[i], fields[i]);
    info.name = fields[0];
    info.version = fields[1];
    info.type = fields[2];
    return 0;
}

}  // namespace router::detail

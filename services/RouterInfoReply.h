#pragma once

#include <qlrouter/DeviceInfo.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>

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
    RouterInfo fields;
    readMembers(parsed.get(), {asText("name", fields.name), asText("version", fields.version),
                               asText("type", fields.type)});
    info = fields;
    return 0;
}

}  // namespace router::detail

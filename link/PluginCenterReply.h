#pragma once

#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>

#include <cstdint>
#include <string>

// The status of a PluginCenter reply, for the tools that take only an object as an answer.
namespace router::detail {

// The "code" of a PluginCenter reply, an absent one reading 0. A reply that is no JSON object
// (the empty reply of a failed call included) is no answer and reads -1.
inline int32_t pluginCenterCode(json_object* reply) {
    if (!json_object_is_type(reply, json_type_object)) return -1;
    return replyCode(reply);
}

// Whether a PluginCenter reply reports success: a JSON object whose "code" reads 0.
inline bool replySucceeded(const std::string& reply) {
    JsonPtr parsed = parseJson(reply);
    return pluginCenterCode(parsed.get()) == 0;
}

}  // namespace router::detail

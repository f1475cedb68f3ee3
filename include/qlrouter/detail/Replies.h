#pragma once

#include <json-c/json.h>
#include <qlrouter/DeviceInfo.h>
#include <qlrouter/detail/Json.h>

#include <cstdint>
#include <string>

// Readers of PluginCenter's replies to the tool requests, kept apart from the calls so that they
// can be exercised on arbitrary text. Not part of the API.
namespace router::detail {

// The "code" of a PluginCenter reply, an absent one reading 0. A reply that is no JSON object
// (the empty reply of a failed call included) is no answer and reads -1.
inline int32_t pluginCenterCode(json_object* reply) {
    if (!json_object_is_type(reply, json_type_object)) return -1;
    return replyCode(reply);
}

// A capability reply (request 614) grants only with "code" 0 and "isValid" the JSON boolean
// true or a nonzero integer; a text never grants.
inline bool capabilityGranted(const std::string& reply) {
    JsonPtr parsed = parseJson(reply);
    if (replyCode(parsed.get()) != 0) return false;
    json_object* isValid = member(parsed.get(), "isValid");
    if (json_object_is_type(isValid, json_type_boolean)) return json_object_get_boolean(isValid);
    if (json_object_is_type(isValid, json_type_int)) return json_object_get_int64(isValid) != 0;
    return false;
}

// The text "result" of a command reply (request 615) whose "code" reads 0. False, with `result`
// untouched, for any other reply.
inline bool commandResult(const std::string& reply, std::string& result) {
    JsonPtr parsed = parseJson(reply);
    return replyCode(parsed.get()) == 0 && textMember(parsed.get(), "result", result);
}

// Whether a PluginCenter reply reports success: a JSON object whose "code" reads 0.
inline bool replySucceeded(const std::string& reply) {
    JsonPtr parsed = parseJson(reply);
    return pluginCenterCode(parsed.get()) == 0;
}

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

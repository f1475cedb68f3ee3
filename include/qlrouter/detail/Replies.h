#pragma once

#include <json-c/json.h>
#include <qlrouter/detail/Json.h>

#include <cstdint>
#include <string>

// Readers of PluginCenter's replies to the capability check and the VPN command, which the
// inline service calls (ThriftClient.h) make, kept apart from the calls so that they can be
// exercised on arbitrary text. Not part of the API.
namespace router::detail {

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

}  // namespace router::detail

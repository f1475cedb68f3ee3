#pragma once

#include <json-c/json.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>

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
    int32_t code = 0;
    bool isValid = false;
    readMembers(parsed.get(), {asNumber("code", code), asFlag("isValid", isValid)});
    return code == 0 && isValid;
}

// The text "result" of a command reply (request 615) whose "code" reads 0. False, with `result`
// untouched, for any other reply.
inline bool commandResult(const std::string& reply, std::string& result) {
    JsonPtr parsed = parseJson(reply);
    return replyCode(parsed.get()) == 0 &&
           readMembers(parsed.get(), {asText("result", result)}) == 1;
}

}  // namespace router::detail

#pragma once

#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>

#include <cstdint>
#include <string>

// The status of a PluginCenter reply, read in one of two ways that differ in what a failed call
// (the empty reply) or any reply that is no JSON object means: notRefused takes it as no refusal,
// answeredSuccess as no success.
namespace router::detail {

// What pluginCenterCode reads for a reply that is no answer.
constexpr int32_t kNoAnswer = -1;

// The "code" of a PluginCenter reply, an absent one reading 0. A reply that is no JSON object
// (the empty reply of a failed call included) is no answer and reads kNoAnswer.
inline int32_t pluginCenterCode(json_object* reply) {
    if (!json_object_is_type(reply, json_type_object)) return kNoAnswer;
    return replyCode(reply);
}

// True unless the reply's "code" reads nonzero: a reply that is no object, or has no "code",
// refuses nothing. The announcements read their replies so.
inline bool notRefused(const std::string& reply) { return replyCode(parseJson(reply).get()) == 0; }

// True only for an answer that reports success: a JSON object whose "code" reads 0 (an absent
// "code" reads 0). The command relay and the device tools read their replies so.
inline bool answeredSuccess(const std::string& reply) {
    JsonPtr parsed = parseJson(reply);
    return pluginCenterCode(parsed.get()) == 0;
}

}  // namespace router::detail

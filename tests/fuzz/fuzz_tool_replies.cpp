// PluginCenter's replies to the tool requests (capability, VPN and command relay, router
// information, identity members) as arbitrary text: every reader keeps its promise for every
// input. A broken promise traps, which libFuzzer reports as a finding.
#include <qlrouter/detail/Replies.h>
#include <qlrouter/detail/ReplyMembers.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/PluginCenterReply.h"
#include "services/RouterInfoReply.h"

namespace {

void require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace router::detail;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    JsonPtr parsed = parseJson(reply);
    const bool isObject = json_object_is_type(parsed.get(), json_type_object);

    // Only an object with "code" 0 can grant or succeed.
    if (capabilityGranted(reply)) require(isObject && replyCode(parsed.get()) == 0);
    const bool succeeded = answeredSuccess(reply);
    require(succeeded == (isObject && replyCode(parsed.get()) == 0));
    // Only an object with a nonzero "code" refuses; anything else is no refusal.
    require(notRefused(reply) == (replyCode(parsed.get()) == 0));
    require(pluginCenterCode(parsed.get()) == (isObject ? replyCode(parsed.get()) : -1));

    std::string result = "untouched";
    if (commandResult(reply, result)) {
        require(isObject && replyCode(parsed.get()) == 0);
        require(json_object_is_type(member(parsed.get(), "result"), json_type_string));
    } else {
        require(result == "untouched");
    }

    for (const char* key : {"deviceid", "idforvendor"}) {
        std::string value = "untouched";
        if (readMembers(parsed.get(), {asText(key, value)}) == 0) require(value == "untouched");
    }

    router::RouterInfo info{"n", "v", "t"};
    const int32_t code = readRouterInfo(reply, info);
    require(code == pluginCenterCode(parsed.get()));
    if (code != 0) require(info.name == "n" && info.version == "v" && info.type == "t");
    return 0;
}

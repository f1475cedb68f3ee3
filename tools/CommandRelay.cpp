#include <qlrouter/CommandRelay.h>
#include <qlrouter/ThriftClient.h>

#include "link/PluginCenterReply.h"
#include "storage/Manifest.h"

namespace {

constexpr int32_t kCommandFailed = 13;

}  // namespace

int32_t runSysCommand(const std::string& command, std::string& result) {
    const std::string pluginId = router::detail::manifestPluginId();
    result = ThriftClient::sCallPluginCenter(
        router::detail::JsonRequest(615).add("pluginID", pluginId).add("command", command).text());
    // Only a reply object can report success: the empty reply of a failed call does not.
    return router::detail::replySucceeded(result) ? 0 : kCommandFailed;
}

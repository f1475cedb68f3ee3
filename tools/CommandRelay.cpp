#include <qlrouter/CommandRelay.h>
#include <qlrouter/Constants.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Manifest.h>
#include <qlrouter/detail/ServiceCall.h>

namespace {

constexpr int32_t kCommandFailed = 13;

}  // namespace

int32_t runSysCommand(const std::string& command, std::string& result) {
    const std::string pluginId = router::detail::manifestPluginId();
    // PluginCenter answers once the command has ended: it gets the commands' deadline.
    result = router::detail::callService(
        router::kPluginCenterPort,
        router::detail::JsonRequest(615).add("pluginID", pluginId).add("command", command).text(),
        router::kCommandCallDeadlineMs);
    // Only a reply object can report success: the empty reply of a failed call does not.
    return router::detail::replySucceeded(result) ? 0 : kCommandFailed;
}

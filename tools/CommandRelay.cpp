#include <qlrouter/CommandRelay.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>

#include "link/PluginCenterReply.h"
#include "storage/Manifest.h"

int32_t runSysCommand(const std::string& command, std::string& result) {
    const std::string pluginId = router::detail::manifestPluginId();
    result = ThriftClient::sCallPluginCenter(
        router::detail::JsonRequest(router::detail::api::kRunCommand)
            .add("pluginID", pluginId)
            .add("command", command)
            .text());
    // Only a reply object can report success: the empty reply of a failed call does not.
    return router::detail::answeredSuccess(result) ? 0
                                                   : router::detail::codes::command::kRelayFailed;
}

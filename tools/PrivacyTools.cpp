/*
 * Sends on/off switches to the plugin center as JSON requests. Each method names its own API, adds
 * the plugin ID from the manifest and passes the built text to ThriftClient. The methods keep no
 * state and need no order between them.
 */
#include <qlrouter/PrivacyTools.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Requests.h>

#include "storage/Manifest.h"

namespace router {

using detail::JsonRequest;

int32_t PrivacyTools::TencentSecurity(bool open) {
    ThriftClient::sCallPluginCenter(JsonRequest(detail::api::kTencentSecurity)
                                        .add("pluginID", detail::manifestPluginId())
                                        .add("open", open)
                                        .text());
    // The 0 means only that the call came back; the plugin center's answer is not passed on to the
    // caller.
    return 0;
}

int32_t PrivacyTools::httpSecuritySwitch(bool open) {
    ThriftClient::sCallPluginCenter(JsonRequest(detail::api::kHttpSecuritySwitch)
                                        .add("pluginID", detail::manifestPluginId())
                                        .add("open", open)
                                        .text());
    return 0;
}

// Unlike the two switches above, this request also carries appName.
int32_t PrivacyTools::ruleMgrControl(bool open, const std::string& appName) {
    ThriftClient::sCallPluginCenter(JsonRequest(detail::api::kRuleMgrControl)
                                        .add("pluginID", detail::manifestPluginId())
                                        .add("appName", appName)
                                        .add("open", open)
                                        .text());
    return 0;
}

}  // namespace router

#include <qlrouter/DataTransfer.h>
#include <qlrouter/JsonHelper.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Manifest.h>

namespace router {

std::string DataTransfer::getDeviceId() {
    std::cout << "getDeviceId begin " << std::endl;
    const std::string pluginId = detail::manifestPluginId();
    std::cout << "getDeviceId pluginid is " << pluginId << std::endl;
    if (pluginId.empty()) return std::string();

    const std::string reply =
        ThriftClient::sCallPluginCenter(detail::JsonRequest(1103).add("appid", pluginId).text());
    if (reply.empty()) return std::string();
    detail::JsonPtr parsed = detail::parseJson(reply);
    if (!parsed) return std::string();
    // A missing or non-text "deviceid" gives the empty text.
    const std::string deviceId = JsonHelper::parseJsonString(parsed.get(), "deviceid");
    std::cout << "getDeviceId deviceId is " << deviceId << std::endl;
    return deviceId;
}

}  // namespace router

/*
 * Asks the router for its connected devices and its own details, and switches a device's WAN
 * access. Each of the three requests passes the capability check first and sends nothing when that
 * refuses. The device list comes from a web request and is parsed by SdkUtils; the other two go to
 * the plug-in center as JSON carrying the plug-in id from the manifest.
 */
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/SdkUtils.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/WebRequest.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>

#include "link/PluginCenterReply.h"
#include "services/RouterInfoReply.h"
#include "storage/Manifest.h"

namespace router {

namespace {

constexpr const char* kCapability = "support_connected_device_info";

}  // namespace

DeviceManager* DeviceManager::sGetInstance() {
    // Built on the first call, which C++11 makes safe against concurrent first calls. The caller
    // must not delete the pointer.
    static DeviceManager instance;
    return &instance;
}

int32_t DeviceManager::getConnectedDeviceList(std::vector<DeviceInfo>& devices) {
    if (!ThriftClient::checkCapability(kCapability)) return detail::codes::kCapabilityRefused;
    const std::string url =
        std::string(kWebApiHost) + ":" + std::to_string(kWebApiPort) + kDeviceListPath;
    std::string body;
    // A refusal or a failed request returns before sParseDeviceInfo, which does the clearing, so
    // `devices` then keeps its earlier content.
    if (WebRequest::Get(url, body, kDeviceListTimeoutS) != 0) {
        return detail::codes::device::kListUnavailable;
    }
    return SdkUtils::sParseDeviceInfo(body, devices);
}

int32_t DeviceManager::getRouterInfo(RouterInfo& info) {
    if (!ThriftClient::checkCapability(kCapability)) return detail::codes::kCapabilityRefused;
    const int32_t code = detail::readRouterInfo(
        ThriftClient::sCallPluginCenter(detail::JsonRequest(detail::api::kGetRouterInfo)
                                            .add("appid", detail::manifestPluginId())
                                            .text()),
        info);
    if (code != 0) {
        // The reply's own code appears only in this line; the caller gets kRouterRefused whatever
        // it was.
        detail::writeText("getRouterInfo faild,code is " + std::to_string(code));
        return detail::codes::device::kRouterRefused;
    }
    return 0;
}

int32_t DeviceManager::setDeviceWanAccess(const std::string& mac, bool enable) {
    if (!ThriftClient::checkCapability(kCapability)) return detail::codes::kCapabilityRefused;
    const std::string reply =
        ThriftClient::sCallPluginCenter(detail::JsonRequest(detail::api::kSetDeviceWanAccess)
                                            .add("appid", detail::manifestPluginId())
                                            .add("mac", mac)
                                            .add("enable", enable)
                                            .text());
    return detail::answeredSuccess(reply) ? 0 : detail::codes::device::kRouterRefused;
}

}  // namespace router

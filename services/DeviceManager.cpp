#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/SdkUtils.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>

#include "link/PluginCenterReply.h"
#include "link/WebTransfer.h"
#include "services/RouterInfoReply.h"

namespace router {

namespace {

constexpr const char* kCapability = "support_connected_device_info";

}  // namespace

DeviceManager* DeviceManager::sGetInstance() {
    static DeviceManager instance;
    return &instance;
}

int32_t DeviceManager::getConnectedDeviceList(std::vector<DeviceInfo>& devices) {
    if (!ThriftClient::checkCapability(kCapability)) return detail::codes::kCapabilityRefused;
    const std::string url =
        std::string(kWebApiHost) + ":" + std::to_string(kWebApiPort) + kDeviceListPath;
    std::string body;
    if (detail::getAtMost(url, body, kDeviceListTimeoutS, kDeviceListMaxBytes) != 0) {
        return detail::codes::device::kListUnavailable;
    }
    return SdkUtils::sParseDeviceInfo(body, devices);
}

int32_t DeviceManager::getRouterInfo(RouterInfo& info) {
    const detail::ConfigSnapshot manifest(kManifestPath);
    if (!ThriftClient::checkCapability(kCapability, manifest)) {
        return detail::codes::kCapabilityRefused;
    }
    const int32_t code = detail::readRouterInfo(
        ThriftClient::sCallPluginCenter(detail::JsonRequest(detail::api::kGetRouterInfo)
                                            .add("appid", manifest.text("plugin_id"))
                                            .text()),
        info);
    if (code != 0) {
        detail::writeText("getRouterInfo faild,code is " + std::to_string(code));
        return detail::codes::device::kRouterRefused;
    }
    return 0;
}

int32_t DeviceManager::setDeviceWanAccess(const std::string& mac, bool enable) {
    const detail::ConfigSnapshot manifest(kManifestPath);
    if (!ThriftClient::checkCapability(kCapability, manifest)) {
        return detail::codes::kCapabilityRefused;
    }
    const std::string reply =
        ThriftClient::sCallPluginCenter(detail::JsonRequest(detail::api::kSetDeviceWanAccess)
                                            .add("appid", manifest.text("plugin_id"))
                                            .add("mac", mac)
                                            .add("enable", enable)
                                            .text());
    return detail::answeredSuccess(reply) ? 0 : detail::codes::device::kRouterRefused;
}

}  // namespace router

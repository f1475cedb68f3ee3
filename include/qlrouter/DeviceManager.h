#pragma once

#include <qlrouter/DeviceInfo.h>
#include <qlrouter/Export.h>

#include <cstdint>
#include <string>
#include <vector>

namespace router {

/// Connected devices, router information and a device's internet access. Every operation first
/// checks the capability "support_connected_device_info" and blocks until the router answered.
/// Result codes: 0 success, 10 capability not granted, 11 the device list could not be fetched,
/// 12 the device-list reply is unusable, 13 PluginCenter refused or gave no usable answer.
/// On 10, 11 and 13 the caller's vector or record keeps its content.
class QLROUTER_API DeviceManager {
public:
    /// The process's one instance, created on the first call (safe against concurrent first calls).
    static DeviceManager* sGetInstance();

    virtual ~DeviceManager() = default;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    /// The devices from the router's local web API (at most 10 s).
    int32_t getConnectedDeviceList(std::vector<DeviceInfo>& devices);
    /// Fills all three fields on success, an absent or non-text member giving empty text.
    int32_t getRouterInfo(RouterInfo& info);
    /// Switches the internet access of the device with the MAC address `mac` (sent unchanged).
    int32_t setDeviceWanAccess(const std::string& mac, bool enable);

private:
    DeviceManager() = default;
};

}  // namespace router

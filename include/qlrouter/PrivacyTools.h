#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

/// Switches for the router's security functions, sent to PluginCenter. The router's answer is
/// not read: every operation returns 0 once it has tried to send its request.
class QLROUTER_API PrivacyTools {
public:
    /// The router's Tencent security service (request 627).
    static int32_t TencentSecurity(bool open);
    /// The HTTP security check (request 628).
    static int32_t httpSecuritySwitch(bool open);
    /// The rule manager for the app `appName` (request 630).
    static int32_t ruleMgrControl(bool open, const std::string& appName);
};

}  // namespace router

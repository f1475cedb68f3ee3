#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

/// The settings of one VPN connection, handed to the router's "vpntool" positionally.
struct QLROUTER_API VpnInfo {
    VpnInfo(const std::string& vpn, const std::string& param2, const std::string& param3,
            const std::string& param4, const std::string& param5)
        : vpn(vpn), param2(param2), param3(param3), param4(param4), param5(param5), extra(0) {}

    std::string vpn;  ///< the connection key the other operations take
    std::string param2;
    std::string param3;
    std::string param4;
    std::string param5;
    int32_t extra;  ///< not read or written by the library
};

/// VPN connections and their routing entries, driven through the router's "vpntool" command,
/// which PluginCenter runs once the capability "support_vpn_operation" is granted.
///
/// Every operation returns 0 when the command was handed to PluginCenter (whatever it answered),
/// 1 when an argument was refused (empty, or holding a blank, tab, line break, NUL or one of
/// ; & | \` $ ( ) < > \\ ' "; nothing is sent) and 10 when the capability is not granted.
/// `result` receives the command's answer only when PluginCenter reports success with a text
/// "result"; otherwise it keeps its content.
class QLROUTER_API VpnControllor {
public:
    virtual ~VpnControllor() = default;

    static int32_t createVpn(const VpnInfo& info, std::string& result);
    static int32_t getVpnInfo(const std::string& vpn, std::string& result);
    static int32_t openVpn(const std::string& vpn, std::string& result);
    static int32_t closeVpn(const std::string& vpn, std::string& result);
    static int32_t getVpnStatus(const std::string& vpn, std::string& result);
    static int32_t registRtTable(const std::string& vpn, std::string& result);
    static int32_t checkRtTable(const std::string& vpn, std::string& result);
    static int32_t addToRtTable(const std::string& vpn, const std::string& value1,
                                const std::string& value2, std::string& result);
    static int32_t deleteInRtTable(const std::string& vpn, const std::string& value1,
                                   const std::string& value2, std::string& result);
    static int32_t cleanRtTable(const std::string& vpn, std::string& result);
    /// Entries `start` to `start` + `count` - 1; `start` 0 or `count` 0 lists them all. Refused
    /// with 1: a negative `start` or `count`, or a range ending past the int32 range.
    static int32_t getRtTableList(const std::string& vpn, std::string& result, int32_t start,
                                  int32_t count);
    static int32_t addSrc(const std::string& vpn, const std::string& value1, std::string& result);
    static int32_t deleteSrc(const std::string& vpn, const std::string& value1,
                             std::string& result);
    static int32_t getSrcList(const std::string& vpn, std::string& result);
    static int32_t changeSrc(const std::string& vpn, const std::string& value1,
                             const std::string& value2, std::string& result);
};

}  // namespace router

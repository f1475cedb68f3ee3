#include "sim/cli/ApiNames.h"

#include <map>

namespace sim::cli {

std::string apiName(int api, int announceType) {
    static const std::map<int, const char*> names = {
        {55, "getMediaFiles"},
        {503, "GetDownloadList"},
        {504, "Download"},
        {505, "PauseDownloadItems"},
        {506, "ResumeDownloadItems"},
        {507, "DeleteDownloadItems"},
        {515, "GetDownloadProgress"},
        {520, "multiDownload"},
        {608, "announce"},
        {614, "checkCapability"},
        {615, "command"},
        {618, "setDeviceWanAccess"},
        {622, "getRouterInfo"},
        {627, "TencentSecurity"},
        {628, "httpSecuritySwitch"},
        {629, "getIdForVendor"},
        {630, "ruleMgrControl"},
        {632, "doSpeedTest"},
        {646, "sendPush"},
        {647, "ravtoolEbit"},
        {648, "requestAccessAllDiskIps"},
        {1103, "getDeviceId"},
    };
    if (api == 608 && announceType == 0) return "setPort";
    if (api == 608 && announceType == 1) return "setPid";
    auto found = names.find(api);
    return found == names.end() ? "unknown" : found->second;
}

std::string notifyName(int type) {
    if (type == 1 || type == 2) return "onUDiskAdded";
    if (type >= 3 && type <= 8) return "onFileNotify";
    if (type == 9) return "onAccessAllDiskIpsChanged";
    return "ignored type";
}

}  // namespace sim::cli

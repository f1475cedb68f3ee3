/*
 * Translates between the numbers of the plug-in protocol and readable names, in both directions
 * for notifications and from number to name for calls. The functions keep no state that changes,
 * and an unlisted number gets a fallback name instead of an error, so logging can pass in whatever
 * arrived.
 */
#include "sim/cli/ApiNames.h"

#include <qlrouter/detail/Requests.h>

#include <map>

#include "sim/cli/Text.h"

namespace sim::cli {

std::string apiName(int number, int announceType) {
    namespace api = router::detail::api;
    static const std::map<int, const char*> names = {
        {api::kGetMediaFiles, "getMediaFiles"},
        {api::kGetDownloadList, "GetDownloadList"},
        {api::kDownload, "Download"},
        {api::kPauseDownloadItems, "PauseDownloadItems"},
        {api::kResumeDownloadItems, "ResumeDownloadItems"},
        {api::kDeleteDownloadItems, "DeleteDownloadItems"},
        {api::kGetDownloadProgress, "GetDownloadProgress"},
        {api::kMultiDownload, "multiDownload"},
        {api::kAnnounce, "announce"},
        {api::kCheckCapability, "checkCapability"},
        {api::kRunCommand, "command"},
        {api::kSetDeviceWanAccess, "setDeviceWanAccess"},
        {api::kGetRouterInfo, "getRouterInfo"},
        {api::kTencentSecurity, "TencentSecurity"},
        {api::kHttpSecuritySwitch, "httpSecuritySwitch"},
        {api::kGetIdForVendor, "getIdForVendor"},
        {api::kRuleMgrControl, "ruleMgrControl"},
        {api::kDoSpeedTest, "doSpeedTest"},
        {api::kSendPush, "sendPush"},
        {api::kRavtoolEbit, "ravtoolEbit"},
        {api::kRequestAccessAllDiskIps, "requestAccessAllDiskIps"},
        {api::kGetDeviceId, "getDeviceId"},
    };
    // These two share one api number and must be told apart before the table is searched. Another
    // type, or the default -1, falls through to the table's "announce".
    if (number == api::kAnnounce && announceType == 0) return "setPort";
    if (number == api::kAnnounce && announceType == 1) return "setPid";
    auto found = names.find(number);
    return found == names.end() ? "unknown" : found->second;
}

std::string notifyName(int type) {
    // Types 1 and 2 reach one operation and 3 to 8 another, which is why their command names carry
    // numbers.
    if (type == 1 || type == 2) return "onUDiskAdded";
    if (type >= 3 && type <= 8) return "onFileNotify";
    if (type == 9) return "onAccessAllDiskIpsChanged";
    return "ignored type";
}

// The array size is repeated in the header's declaration, so adding a name means changing both.
const NotifyTypeName kNotifyTypeNames[9] = {
    {"disk-added", 1},    {"disk-added-2", 2},  {"file-notify-3", 3},
    {"file-notify-4", 4}, {"file-notify-5", 5}, {"file-notify-6", 6},
    {"file-notify-7", 7}, {"file-notify-8", 8}, {"disk-access-changed", 9},
};

// Names are compared exactly, case included. A word that is no name is read as a number with no
// range check here, so a scenario can also send a type that notifyName() calls ignored.
bool parseNotifyType(const std::string& word, int& type) {
    for (const NotifyTypeName& entry : kNotifyTypeNames) {
        if (word == entry.name) {
            type = entry.type;
            return true;
        }
    }
    return parseInt(word, type);
}

}  // namespace sim::cli

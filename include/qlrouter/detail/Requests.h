#pragma once

#include <cstdint>

// The "api" number of every request the library sends, named after the operation that sends it.
// Installed because the inline service calls (ThriftClient.h) use two of them. Not part of the
// API.
namespace router::detail::api {

// DataCenter.
constexpr int32_t kGetMediaFiles = 55;
constexpr int32_t kGetDownloadList = 503;
// Download and DownloadToUserData alike.
constexpr int32_t kDownload = 504;
constexpr int32_t kPauseDownloadItems = 505;
constexpr int32_t kResumeDownloadItems = 506;
constexpr int32_t kDeleteDownloadItems = 507;
constexpr int32_t kGetDownloadProgress = 515;
constexpr int32_t kMultiDownload = 520;

// PluginCenter.
// setPort and setPid alike; the request's "type" tells them apart.
constexpr int32_t kAnnounce = 608;
constexpr int32_t kCheckCapability = 614;
// A command line run by PluginCenter: the VPN tool's and the command relay's alike.
constexpr int32_t kRunCommand = 615;
constexpr int32_t kSetDeviceWanAccess = 618;
constexpr int32_t kGetRouterInfo = 622;
constexpr int32_t kTencentSecurity = 627;
constexpr int32_t kHttpSecuritySwitch = 628;
constexpr int32_t kGetIdForVendor = 629;
constexpr int32_t kRuleMgrControl = 630;
constexpr int32_t kDoSpeedTest = 632;
constexpr int32_t kSendPush = 646;
constexpr int32_t kRavtoolEbit = 647;
constexpr int32_t kRequestAccessAllDiskIps = 648;
constexpr int32_t kGetDeviceId = 1103;

}  // namespace router::detail::api

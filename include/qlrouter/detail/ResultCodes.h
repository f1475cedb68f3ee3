#pragma once

#include <cstdint>

// The result codes the library's operations return, by family: the same number means different
// things in different families, so a code is always named with its family. 0 is success in
// every family. Installed because the inline headers (ThriftClient.h, ApplicationInfo.h) return
// two of them. Not part of the API; the public headers state each operation's codes.
namespace router::detail::codes {

// Every operation gated by a capability check.
constexpr int32_t kCapabilityRefused = 10;

// The app's identity: ApplicationInfo::checkAppInfo, PluginTools::getIdForVendor.
namespace identity {
constexpr int32_t kNoPluginId = 2;
}  // namespace identity

// The key/value store. Its refused key, 4, is public: DataTransfer::kKeyRefused.
namespace store {
constexpr int32_t kCannotOpen = 3;
constexpr int32_t kDirectoryMissing = 6;
constexpr int32_t kLockFailed = 9;
}  // namespace store

// Downloads; a missing app identity gives identity::kNoPluginId (checkAppInfo's value).
namespace download {
constexpr int32_t kEmptyArgument = 1;
constexpr int32_t kNotJson = 4;
constexpr int32_t kRefused = 5;
constexpr int32_t kTaskFailed = 15;
}  // namespace download

// The media library.
namespace media {
constexpr int32_t kNotJson = 4;
}  // namespace media

// Connected devices and router information.
namespace device {
constexpr int32_t kListUnavailable = 11;
constexpr int32_t kListUnusable = 12;
constexpr int32_t kRouterRefused = 13;
}  // namespace device

// Command lines run by PluginCenter: VPN control, proxies and the command relay.
namespace command {
// A word that cannot go to the shell as plain data: nothing is sent.
constexpr int32_t kArgumentRefused = 1;
// The command relay's reply reports no success.
constexpr int32_t kRelayFailed = 13;
}  // namespace command

}  // namespace router::detail::codes

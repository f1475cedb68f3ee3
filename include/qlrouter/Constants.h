#pragma once

// Fixed addresses and time bounds of the router's contract, kept in one place.
namespace router {

// The router's system services on the loopback host, reached by its standard local name.
constexpr const char* kServiceHost = "localhost";
constexpr int kPluginCenterPort = 9091;
constexpr int kDataCenterPort = 9090;

// Bounds of one service call. A service that accepts and never answers costs the caller at most
// kServiceConnectTimeoutMs per address tried plus kServiceIoTimeoutMs per blocked read or write;
// such a call fails like any other and returns the empty reply.
constexpr int kServiceConnectTimeoutMs = 2000;
constexpr int kServiceIoTimeoutMs = 10000;

// The largest Thrift message either end reads: Thrift's own default frame limit for a framed
// transport. The endpoint closes a connection whose frame announces more before allocating
// anything for it (Thrift's server default would be 256 MB per connection), and both ends use it
// as the binary protocol's string and container limit: the protocol sizes a string by its
// announced length before reading it, so a 12-byte message announcing 2 GB would otherwise cost
// 2 GB. No well-formed message holds a string longer than its frame.
constexpr int kMaxMessageBytes = 16384000;

// The router's local web API on the loopback host, and its connected-device list. The list is
// read with a timeout of kDeviceListTimeoutS to connect and twice that for the whole transfer.
constexpr const char* kWebApiHost = kServiceHost;
constexpr int kWebApiPort = 80;
constexpr const char* kDeviceListPath = "/cgi-bin/luci/api/zksystem/device_list";
constexpr int kDeviceListTimeoutS = 5;

// The plug-in's manifest, as the app's process sees it.
constexpr const char* kManifestPath = "/etc/manifest";

// Storage as the app sees it, as DataCenter sees it, and the root of the apps' own directories.
constexpr const char* kAppStorageRoot = "/userdata/";
constexpr const char* kServiceStorageRoot = "/userdisk/data/";
constexpr const char* kAppDataRoot = "/userdisk/appdata/";

// Router scripts that PluginCenter runs for the proxy tools.
constexpr const char* kRevProxyScript = "/usr/sbin/revproxy";
constexpr const char* kThirdPartyProxyScript = "/usr/sbin/proxy_thirdparty.sh";

}  // namespace router

// The plug-in's key/value file and its directory, as the app's process sees them.
namespace router {
constexpr const char* kStoreDirectory = "/etc/";
constexpr const char* kStorePath = "/etc/plugin_config";
// The app's own service endpoint: IPv4 loopback only, the first free port from the first up to
// the last, with a fixed number of worker threads for incoming calls.
constexpr const char* kEndpointAddress = "127.0.0.1";
constexpr int kEndpointFirstPort = 10000;
constexpr int kEndpointLastPort = 65535;
constexpr int kEndpointWorkers = 3;

// On SIGTERM, how long the process waits for running calls and notifications to finish before
// it exits regardless.
constexpr int kTerminationGraceMs = 3000;
// How long exit() may take (exit handlers, static destructors, the app's stdio buffers flushed
// into a pipe nobody reads) before the process ends with _exit(0) instead. With the grace above
// it stays within the 5 s a router's supervisor commonly waits before it sends SIGKILL.
constexpr int kTerminationExitMs = 2000;

// Notifications run on at most kNotificationThreads threads of their own, so a slow callback
// delays the others but never holds the endpoint's workers; the rest wait in arrival order. 8
// keeps a router's one or two cores busy even when most callbacks wait on a service call, at a
// cost of 8 stacks; a thread idle for kNotificationIdleMs ends, so a burst leaves none behind.
constexpr int kNotificationThreads = 8;
constexpr int kNotificationIdleMs = 1000;
// Each notification thread's stack: 4 times a callback's 64 KiB on top of what the relay, the
// service calls and name resolution below it use, and all 8 together 2 MiB of a 32-bit address
// space (the default of 8 MiB each made thread creation fail after about 250 threads on mipsel).
constexpr int kNotificationStackBytes = 256 * 1024;
// Waiting notifications: at most kNotificationQueueLength (a burst of 20,000 with room to spare,
// about 2 MB of bookkeeping at most) holding at most kNotificationQueueBytes of text (one
// notification as large as a message can be always fits). A notification past either bound is
// dropped with the line "thrift request fail." and the reason.
constexpr int kNotificationQueueLength = 32768;
constexpr int kNotificationQueueBytes = kMaxMessageBytes;

// How long one diagnostic line may wait for room in a standard output whose reader has stopped
// reading; past it the line is dropped whole. Long beside a reader that is merely descheduled,
// short beside the router's call timeouts. After a drop, lines wait no more until one gets out.
constexpr int kOutputLineTimeoutMs = 100;

}  // namespace router

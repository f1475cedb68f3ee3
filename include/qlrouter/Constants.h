#pragma once

/// Fixed addresses and time bounds of the router's contract, kept in one place.
namespace router {

/// The router's system services on the loopback host, reached by its standard local name.
constexpr const char* kServiceHost = "localhost";
constexpr int kPluginCenterPort = 9091;
constexpr int kDataCenterPort = 9090;

/// Deadlines of one service call: connecting, sending the request and receiving the reply all
/// count against one clock, so a service that drip-feeds its answer cannot hold a call beyond it.
/// A call that runs into its deadline fails like any other and returns the empty reply. Each
/// address the host name resolves to gets at most kServiceConnectTimeoutMs to connect, and no
/// more than what is left of the deadline.
constexpr int kServiceConnectTimeoutMs = 2000;
/// The public service calls, and every request the router answers from what it knows or does at
/// once (capabilities, announcements, downloads, media, device and router information, push).
constexpr int kServiceCallDeadlineMs = 10000;
/// Request 615: a command line PluginCenter runs for the plug-in and answers only once it has
/// ended (the VPN tool bringing a tunnel up or down, the proxy scripts reloading the web server,
/// the command relay's own lines). Negotiating a tunnel or restarting a server takes tens of
/// seconds on a busy router, so the call waits a minute before it takes the router for hung.
constexpr int kCommandCallDeadlineMs = 60000;
/// The longest any service call may take.
constexpr int kLongestServiceCallDeadlineMs = kCommandCallDeadlineMs > kServiceCallDeadlineMs
                                                  ? kCommandCallDeadlineMs
                                                  : kServiceCallDeadlineMs;

/// The largest Thrift message either end reads: Thrift's own default frame limit for a framed
/// transport. The endpoint closes a connection whose frame announces more before allocating
/// anything for it (Thrift's server default would be 256 MB per connection), and both ends use it
/// as the binary protocol's string and container limit: the protocol sizes a string by its
/// announced length before reading it, so a 12-byte message announcing 2 GB would otherwise cost
/// 2 GB. No well-formed message holds a string longer than its frame.
constexpr int kMaxMessageBytes = 16384000;

/// The router's local web API on the loopback host, and its connected-device list. The list is
/// read with a timeout of kDeviceListTimeoutS to connect and twice that for the whole transfer,
/// and a reply longer than kDeviceListMaxBytes is refused: the list of a home network fits in
/// a fraction of it, and a router with 64 MB must not hold a runaway reply whole (the bound is
/// that of a service call's largest message).
constexpr const char* kWebApiHost = kServiceHost;
constexpr int kWebApiPort = 80;
constexpr const char* kDeviceListPath = "/cgi-bin/luci/api/zksystem/device_list";
constexpr int kDeviceListTimeoutS = 5;
constexpr int kDeviceListMaxBytes = 16384000;

/// The plug-in's manifest, as the app's process sees it.
constexpr const char* kManifestPath = "/etc/manifest";

/// Storage as the app sees it, as DataCenter sees it, and the root of the apps' own directories.
constexpr const char* kAppStorageRoot = "/userdata/";
constexpr const char* kServiceStorageRoot = "/userdisk/data/";
constexpr const char* kAppDataRoot = "/userdisk/appdata/";

/// Router scripts that PluginCenter runs for the proxy tools.
constexpr const char* kRevProxyScript = "/usr/sbin/revproxy";
constexpr const char* kThirdPartyProxyScript = "/usr/sbin/proxy_thirdparty.sh";

}  // namespace router

namespace router {
/// The plug-in's key/value file and its directory, as the app's process sees them.
constexpr const char* kStoreDirectory = "/etc/";
constexpr const char* kStorePath = "/etc/plugin_config";
/// The app's own service endpoint: IPv4 loopback only, the first free port from the first up to
/// the last, with a fixed number of worker threads for incoming calls.
constexpr const char* kEndpointAddress = "127.0.0.1";
constexpr int kEndpointFirstPort = 10000;
constexpr int kEndpointLastPort = 65535;
constexpr int kEndpointWorkers = 3;
/// Each worker's stack, on every C library: an app's onRequest runs on it.
constexpr int kEndpointWorkerStackBytes = 1024 * 1024;

/// Bounds of the endpoint's connections, for a router of 64 to 128 MB whose own services need most
/// of it. At most kEndpointMaxConnections at once: the router keeps one and its bursts open a few
/// dozen, and the load it is tested with is 64 clients; each costs a descriptor, Thrift's
/// connection object with its 1 KB buffers, and kernel socket buffers. At the bound a new
/// connection closes one that is not in a call: the one waiting longest for a frame, else the one
/// idle longest since its last reply.
constexpr int kEndpointMaxConnections = 128;
/// Frame bytes held at once over all connections, counted as each frame's header announces them
/// (Thrift sets the whole frame aside when its header arrives) until its reply is sent: a quarter
/// of a 64 MB router. A frame that does not fit closes its connection.
constexpr long kEndpointMaxBufferedBytes = 24L * 1024 * 1024;
/// Frames of up to kEndpointSmallFrameBytes (the router's everyday calls) may take the whole
/// budget; larger ones leave kEndpointMaxConnections of them room, so that large frames never shut
/// the everyday calls out.
constexpr long kEndpointSmallFrameBytes = 64L * 1024;
constexpr long kEndpointLargeFramesBytes =
    kEndpointMaxBufferedBytes - kEndpointMaxConnections * kEndpointSmallFrameBytes;
static_assert(kMaxMessageBytes + 4 <= kEndpointLargeFramesBytes,
              "the largest frame must fit beside the room kept for everyday calls");
/// A connection is closed when it has not brought a complete frame within this time of being
/// accepted or of the frame's first byte, or has not taken its whole reply within this time of its
/// first byte. The router writes a call at once: only a stalled or hostile peer takes this long.
constexpr int kEndpointFrameTimeoutMs = 10000;
/// How often the deadlines above are checked: a stalled connection goes within one check after.
constexpr int kEndpointDeadlineCheckMs = 1000;
/// When accept() fails for want of memory, or of descriptors with none in reserve to turn the
/// connection away with, the endpoint stops accepting for this long and then tries again.
constexpr int kEndpointAcceptRetryMs = 100;

/// On SIGTERM, how long the process waits for running calls and notifications to finish before
/// it exits regardless.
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
// The termination thread's stack, for the same reasons: onTerminate runs on it.
constexpr int kTerminationStackBytes = kNotificationStackBytes;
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

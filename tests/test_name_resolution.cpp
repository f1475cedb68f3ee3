// "localhost" as a router's /etc/hosts may name it. The SDK reaches the router by that name, so
// its calls go to the addresses the C library resolves it to, each in turn, and must get to the
// services wherever one of those addresses is served. musl and uClibc read /etc/hosts alone (no
// nsswitch), and musl puts ::1 before 127.0.0.1 whatever the file's order.
#include <qlrouter/Constants.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/WebRequest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/RouterTest.h"

using sim::Loopback;
using sim::Reply;
using sim::RouterService;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kIpv6First = "::1 localhost\n127.0.0.1 localhost\n";
constexpr const char* kIpv6Only = "::1 localhost\n";

// A hosts file naming localhost as ::1 alone, with the services on 127.0.0.1: glibc answers an
// IPv4 lookup of the name with 127.0.0.1 too (and, with no IPv6 address beyond loopback, makes
// only that lookup), musl gives ::1 alone, which refuses.
#ifdef __GLIBC__
constexpr bool kIpv6OnlyNameReachesIpv4 = true;
#else
constexpr bool kIpv6OnlyNameReachesIpv4 = false;
#endif

struct HostsCase {
    const char* name;
    const char* hosts;
    bool servedOnIpv6Too;  // the services listen on ::1 as well as on 127.0.0.1
    bool reached;
};

const HostsCase kCases[] = {
    {"IPv4 only", "127.0.0.1 localhost\n", false, true},
    {"IPv6 first, refused there", kIpv6First, false, true},
    {"IPv4 first", "127.0.0.1 localhost\n::1 localhost\n", false, true},
    {"Debian's IPv6 aliases first",
     "::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n", false, true},
    {"IPv6 first, served on both", kIpv6First, true, true},
    {"IPv6 only, served on both", kIpv6Only, true, true},
    {"IPv6 only, served on IPv4", kIpv6Only, false, kIpv6OnlyNameReachesIpv4},
};

// PluginCenter and DataCenter on ::1, answering as the fixture's services do.
struct Ipv6Services {
    RouterService pluginCenter{"PluginCenter on ::1", router::kPluginCenterPort, Loopback::Ipv6};
    RouterService dataCenter{"DataCenter on ::1", router::kDataCenterPort, Loopback::Ipv6};

    Ipv6Services() {
        pluginCenter.start();
        dataCenter.start();
    }
};

}  // namespace

class NameResolutionTest : public RouterTest {};

// Each service reached once over whichever address answered; or, when none of the addresses is
// served, the empty reply at once (a refusal, not a connect timeout) and silently.
TEST_F(NameResolutionTest, ServiceCallsReachTheRouterWhereverLocalhostIsServed) {
    router.pluginCenter.replyDefault(Reply{"plugin center"});
    router.dataCenter.replyDefault(Reply{"data center"});
    for (const HostsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile("/etc/hosts", c.hosts);
        std::unique_ptr<Ipv6Services> ipv6;
        if (c.servedOnIpv6Too) {
            ipv6 = std::make_unique<Ipv6Services>();
            ipv6->pluginCenter.replyDefault(Reply{"plugin center"});
            ipv6->dataCenter.replyDefault(Reply{"data center"});
        }
        const struct {
            std::string (*call)(const std::string&);
            RouterService& ipv4;
            RouterService* ipv6;
            const char* reply;
        } services[] = {
            {ThriftClient::sCallPluginCenter, router.pluginCenter,
             ipv6 ? &ipv6->pluginCenter : nullptr, "plugin center"},
            {ThriftClient::sCallDataCenter, router.dataCenter, ipv6 ? &ipv6->dataCenter : nullptr,
             "data center"},
        };
        for (const auto& service : services) {
            SCOPED_TRACE(service.reply);
            service.ipv4.clearJournal();
            testing::internal::CaptureStdout();
            const auto started = Clock::now();
            const std::string reply = service.call("{\"api\":614}");
            const auto elapsed = Clock::now() - started;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(reply, c.reached ? service.reply : "");
            const size_t calls =
                service.ipv4.calls().size() + (service.ipv6 ? service.ipv6->calls().size() : 0);
            EXPECT_EQ(calls, c.reached ? 1u : 0u);
            EXPECT_LT(elapsed, std::chrono::milliseconds(router::kServiceConnectTimeoutMs));
        }
    }
}

// libcurl answers "localhost" itself (127.0.0.1, then ::1) without the hosts file, so the local
// web API on 127.0.0.1 is reached whatever the file says.
TEST_F(NameResolutionTest, WebApiIsReachedWhateverTheHostsFileSays) {
    router.web.route(router::kDeviceListPath, sim::WebReply{200, "device list"});
    const std::string url = std::string(router::kWebApiHost) + ":" +
                            std::to_string(router::kWebApiPort) + router::kDeviceListPath;
    for (const HostsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile("/etc/hosts", c.hosts);
        std::string body;
        EXPECT_EQ(WebRequest::Get(url, body, router::kDeviceListTimeoutS), 0);
        EXPECT_EQ(body, "device list");
    }
}

// A bounded soak: for about two minutes, requests and notifications into the endpoint, tool calls
// out to the substitute router and key/value writes all at once, with resident memory and open
// descriptors sampled. Both must stay flat once warmed up. Beside them, another process keeps
// more connections open than the endpoint's bound, each with half a frame, and the endpoint's
// connections are sampled too: they must keep to the bound while the traffic is served. Not part
// of the normal suite (label "soak"; make soak).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/IPluginAction.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/VpnControllor.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EndpointHarness.h"
#include "tests/support/ProcessStats.h"
#include "tests/support/RouterTest.h"
#include "tests/support/Wire.h"

using testing_support::EndpointClient;
using testing_support::EndpointThread;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

namespace {

#ifdef QLROUTER_SOAK_SECONDS
constexpr int kSoakSeconds = QLROUTER_SOAK_SECONDS;
#else
constexpr int kSoakSeconds = 120;
#endif
// Samples before this share of the run are warm-up (allocator pools, lazily made threads).
constexpr int kWarmUpSeconds = kSoakSeconds / 4;
// Flat means: the highest resident size after warm-up exceeds the first sample after warm-up by
// less than this, and the descriptor count never exceeds that sample's.
constexpr long kRssToleranceKb = 8 * 1024;

// Answers "re:" and the request; counts notifications without keeping them.
class CountingAction : public IPluginAction {
public:
    std::string onRequest(const std::string& request) override { return "re:" + request; }
    std::string onTerminate() override { return ""; }
    void onUDiskAdded(const std::string&) override { ++notices; }
    void onUDiskRemoved(const std::string&) override { ++notices; }
    void onFileNotify(const std::string&, PluginNotifyType) override { ++notices; }
    void onDeviceConnected(const std::string&) override { ++notices; }
    void onAccessAllDiskIpsChanged(const std::string&) override { ++notices; }
    std::atomic<long> notices{0};
};

// Another process that holds more connections to the endpoint than its bound, each with half a
// frame (every eighth announcing a large frame) and then silent, and every 100 ms replaces those
// the endpoint has closed. Made before the traffic starts; after fork() the child only makes
// system calls.
class StallingPeers {
public:
    static constexpr int kPeers = router::kEndpointMaxConnections + 32;

    StallingPeers() {
        namespace wire = testing_support::wire;
        const std::string small = wire::i32(32 * 1024) + std::string(16 * 1024, 'h');
        const std::string large = wire::i32(1 << 20) + std::string(16 * 1024, 'h');
        sockaddr_in endpoint{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_port = htons(10000);
        endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        pid_ = ::fork();
        if (pid_ == 0) run(endpoint, small, large);
    }
    ~StallingPeers() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    StallingPeers(const StallingPeers&) = delete;
    StallingPeers& operator=(const StallingPeers&) = delete;

    bool started() const { return pid_ > 0; }

private:
    [[noreturn]] static void run(const sockaddr_in& endpoint, const std::string& small,
                                 const std::string& large) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int peers[kPeers];
        for (int& fd : peers) fd = -1;
        for (;;) {
            for (int i = 0; i < kPeers; ++i) {
                if (peers[i] >= 0) {
                    pollfd closed{peers[i], POLLIN, 0};
                    if (::poll(&closed, 1, 0) == 0) continue;
                    ::close(peers[i]);
                }
                peers[i] = ::socket(AF_INET, SOCK_STREAM, 0);
                ::connect(peers[i], reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint);
                const std::string& half = i % 8 == 0 ? large : small;
                ::send(peers[i], half.data(), half.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            const timespec round{0, 100 * 1000 * 1000};
            ::nanosleep(&round, nullptr);
        }
    }

    pid_t pid_ = -1;
};

}  // namespace

class SoakTest : public RouterTest {};

TEST_F(SoakTest, MixedTrafficKeepsMemoryAndDescriptorsFlat) {
    testing_support::writeManifest("com.example.soak", testing_support::kTestToken);
    router.pluginCenter.reply(614, sim::Reply{R"({"code":0,"isValid":true})"});
    router.pluginCenter.reply(615, sim::Reply{R"({"code":0,"result":"up"})"});
    router.pluginCenter.reply(622, sim::Reply{R"({"code":0,"name":"r","version":"1","type":"t"})"});
    router.dataCenter.reply(503, sim::Reply{R"({"code":0,"list":[{"id":"t1"}]})"});
    CountingAction action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    auto endpoint = EndpointThread::plugin();
    ASSERT_TRUE(testing_support::waitUntilAccepting(10000));

    testing::internal::CaptureStdout();
    StallingPeers stalling;
    ASSERT_TRUE(stalling.started());
    std::atomic<bool> stop{false};
    std::atomic<long> failures{0};
    std::atomic<long> operations{0};
    auto loop = [&](auto step) {
        return std::thread([&, step] {
            for (long i = 0; !stop; ++i) {
                if (!step(i)) ++failures;
                ++operations;
                // The store shows in-process results only; the journal would grow without bound.
                if (i % 500 == 0) {
                    router.pluginCenter.clearJournal();
                    router.dataCenter.clearJournal();
                }
            }
        });
    };
    std::vector<std::thread> workers;
    for (int c = 0; c < 4; ++c) {
        workers.push_back(loop([c](long i) {
            // A new connection now and then, as the router makes them.
            static thread_local std::unique_ptr<EndpointClient> client;
            if (!client || i % 200 == 0) client = std::make_unique<EndpointClient>();
            const std::string request = "s" + std::to_string(c) + "-" + std::to_string(i);
            return client->request(request) == "re:" + request;
        }));
    }
    workers.push_back(loop([](long i) {
        static thread_local std::unique_ptr<EndpointClient> client;
        if (!client) client = std::make_unique<EndpointClient>();
        const bool ok = client->notify(1 + i % 8, "n") == "";
        // Notifications at a pace their threads can follow.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ok;
    }));
    workers.push_back(loop([](long i) {
        std::string result;
        switch (i % 3) {
            case 0:
                return router::VpnControllor::getVpnStatus("v1", result) == 0 && result == "up";
            case 1: {
                router::RouterInfo info;
                return router::DeviceManager::sGetInstance()->getRouterInfo(info) == 0;
            }
            default: {
                std::vector<router::DownloadResult> list;
                return router::Downloader().GetDownloadList(list) == 0 && list.size() == 1;
            }
        }
    }));
    workers.push_back(loop([](long i) {
        const std::string key = "k" + std::to_string(i % 16);
        const std::string value = "v" + std::to_string(i);
        std::string read;
        return router::DataTransfer::saveData(key, value) == 0 &&
               router::DataTransfer::getData(key, read) == 0 && read == value;
    }));

    struct Sample {
        int second;
        long rssKb;
        long descriptors;
        long connections;  // the endpoint's
    };
    std::vector<Sample> samples;
    const auto started = Clock::now();
    for (int second = 0; second <= kSoakSeconds; second += 5) {
        std::this_thread::sleep_until(started + seconds(second));
        samples.push_back({second, testing_support::residentKb(),
                           static_cast<long>(testing_support::descriptorCount()),
                           static_cast<long>(testing_support::acceptedConnections(10000))});
    }
    stop = true;
    for (std::thread& t : workers) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testing::internal::GetCapturedStdout();
    endpoint.reset();

    EXPECT_EQ(failures.load(), 0) << "of " << operations.load() << " operations";
    const auto firstSettled = std::find_if(
        samples.begin(), samples.end(), [](const Sample& s) { return s.second >= kWarmUpSeconds; });
    ASSERT_NE(firstSettled, samples.end());
    long highestRss = 0;
    long mostDescriptors = 0;
    long mostConnections = 0;
    long fewestConnections = router::kEndpointMaxConnections;
    for (auto s = firstSettled; s != samples.end(); ++s) {
        highestRss = std::max(highestRss, s->rssKb);
        mostDescriptors = std::max(mostDescriptors, s->descriptors);
        mostConnections = std::max(mostConnections, s->connections);
        fewestConnections = std::min(fewestConnections, s->connections);
    }
    EXPECT_LT(highestRss - firstSettled->rssKb, kRssToleranceKb);
    // Connections come and go: allow the few that may be mid-call at a sample.
    EXPECT_LE(mostDescriptors, firstSettled->descriptors + 8);
    // At its bound all along, and never past it by more than the few connections shut down to
    // make room that the server closes in its next pass.
    EXPECT_LE(mostConnections, router::kEndpointMaxConnections + 4);
    EXPECT_GE(fewestConnections, router::kEndpointMaxConnections - 8);

    std::cout << "soak: " << operations.load() << " operations (" << action.notices.load()
              << " notifications delivered) in " << kSoakSeconds << " s; "
              << "after warm-up RSS " << firstSettled->rssKb << " kB -> " << samples.back().rssKb
              << " kB (highest " << highestRss << "), descriptors " << firstSettled->descriptors
              << " -> " << samples.back().descriptors << " (most " << mostDescriptors << ")"
              << ", endpoint connections " << fewestConnections << " to " << mostConnections
              << std::endl;
    for (const Sample& s : samples) {
        std::cout << "soak sample t=" << s.second << "s rss=" << s.rssKb
                  << "kB fds=" << s.descriptors << " connections=" << s.connections << std::endl;
    }
}

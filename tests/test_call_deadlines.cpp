// How long a service call may take: one deadline for connecting, sending and receiving together,
// so a service that keeps trickling bytes cannot hold a call beyond it; and the longer deadline
// of the commands PluginCenter runs, which answer only once the command has ended.
#include <qlrouter/CommandRelay.h>
#include <qlrouter/Constants.h>
#include <qlrouter/ProxyTools.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/VpnControllor.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RouterTest.h"

using sim::Fault;
using sim::Reply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const milliseconds kDefaultDeadline{router::kServiceCallDeadlineMs};

// Runs every job on a thread of its own and waits for all of them: the rows of a table whose
// cases each wait for a deadline cost one deadline together.
void runSideBySide(const std::vector<std::function<void()>>& jobs) {
    std::vector<std::thread> threads;
    for (const auto& job : jobs) threads.emplace_back(job);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

class CallDeadlineTest : public RouterTest {};

// Each byte comes well within any per-read bound, yet the whole answer would take minutes.
TEST_F(CallDeadlineTest, DripFeedingServiceIsGivenUpAtTheDeadline) {
    struct Case {
        const char* name;
        sim::RouterService& service;
        std::function<std::string()> call;
        milliseconds byteGap;
        std::string reply{};
        Clock::duration took{};
    } cases[] = {
        {"PluginCenter, a byte every 5 s", router.pluginCenter,
         [] { return ThriftClient::sCallPluginCenter("{\"api\":614}"); }, seconds(5)},
        {"DataCenter, a byte every second", router.dataCenter,
         [] { return ThriftClient::sCallDataCenter("{\"api\":503}"); }, seconds(1)},
    };
    std::vector<std::function<void()>> jobs;
    for (Case& c : cases) {
        c.service.replyDefault(Reply{"{\"code\":0}", Fault::None, milliseconds(0), c.byteGap});
        jobs.push_back([&c] {
            const auto started = Clock::now();
            c.reply = c.call();
            c.took = Clock::now() - started;
        });
    }
    testing::internal::CaptureStdout();
    runSideBySide(jobs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply, "") << c.name;
        EXPECT_GE(c.took, kDefaultDeadline - milliseconds(100)) << c.name;
        EXPECT_LT(c.took, kDefaultDeadline + seconds(2)) << c.name;
    }
}

// The router runs the command and answers just after the default deadline: a success, not the
// empty reply of a call given up too early.
TEST_F(CallDeadlineTest, CommandsOutlastTheDefaultDeadline) {
    testing_support::writeManifest("abc", testing_support::kTestToken);
    router.pluginCenter.reply(614, Reply{"{\"code\":0,\"isValid\":true}"});
    const std::string answer = "{\"code\":0,\"result\":\"up\"}";
    router.pluginCenter.reply(615,
                              Reply{answer, Fault::None, kDefaultDeadline + milliseconds(500)});
    struct Case {
        const char* name;
        std::function<int32_t(std::string&)> run;
        std::string expected;
        int32_t code = -1;
        std::string result = "prior";
    } cases[] = {
        {"runSysCommand", [](std::string& r) { return runSysCommand("sleep 10", r); }, answer},
        {"ProxyTools::revProxyReload",
         [](std::string& r) { return router::ProxyTools::revProxyReload("web", r); }, answer},
        {"VpnControllor::openVpn",
         [](std::string& r) { return router::VpnControllor::openVpn("vpn1", r); }, "up"},
        {"ThriftClient::sCallPluginVPNCommand",
         [](std::string& r) { return ThriftClient::sCallPluginVPNCommand("vpntool up v", r); },
         "up"},
    };
    std::vector<std::function<void()>> jobs;
    for (Case& c : cases) jobs.push_back([&c] { c.code = c.run(c.result); });
    runSideBySide(jobs);
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, 0) << c.name;
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
    EXPECT_EQ(router.pluginCenter.calls(615).size(), std::size(cases));
}

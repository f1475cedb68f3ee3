// The plug-in's service endpoint as the router meets it: startThrift serving on 127.0.0.1 from
// port 10000 up, the announcement of each port, `request` answered by the registered object,
// `notify` delivered on threads of their own, and the lines the endpoint writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <qlrouter/Plugin.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/EndpointHarness.h"
#include "tests/support/ProcessStats.h"
#include "tests/support/RecordingAction.h"
#include "tests/support/RouterTest.h"
#include "tests/support/Text.h"
#include "tests/support/Wire.h"

namespace wire = testing_support::wire;
using testing_support::countOf;
using testing_support::EndpointClient;
using testing_support::EndpointThread;
using testing_support::entriesOf;
using testing_support::RawClient;
using testing_support::RecordingAction;
using testing_support::waitUntilAccepting;

namespace {

// SetUp writes this id to the manifest and the expected announcements carry it, so both sides must
// use this one constant.
constexpr const char* kPluginId = "com.example.endpoint";

// Builds the exact text expected for api 608. Tests compare it whole, so spacing and key order
// count, and the port is a quoted string: "value": "10000".
std::string announcement(const std::string& port) {
    return std::string("{ \"api\": 608, \"pluginID\": \"") + kPluginId + "\", \"value\": \"" +
           port + "\", \"type\": 0 }";
}

// A listening socket on address:port, closed with the object.
class Listener {
public:
    // Never throws: a failed socket, bind or listen leaves ok_ false, which callers assert before
    // relying on the port being held.
    Listener(const char* address, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              ::listen(fd_, 8) == 0;
    }
    ~Listener() { ::close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

}  // namespace

// Fixture for the tests below. Registration has to precede the start, because startThrift returns
// false when no object is registered; serve keeps that order.
class EndpointTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest(kPluginId);
    }

    // Registers the action and starts the endpoint; returns once 127.0.0.1:port accepts.
    void serve(RecordingAction& target, uint16_t port = 10000) {
        router::Plugin::sGetInstance()->registPlugin(&target);
        endpoint = EndpointThread::plugin();
        // A failed ASSERT here returns from serve only. The test body carries on after it with the
        // failure recorded.
        ASSERT_TRUE(waitUntilAccepting(port)) << "nothing accepts on port " << port;
    }

    // Null until serve runs. Tests that check the closing "server run suc" line call stop() on it
    // before they end the capture.
    std::unique_ptr<EndpointThread> endpoint;
};

TEST_F(EndpointTest, WithoutRegisteredObjectStartReturnsFalseAndDoesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(router::Plugin::sGetInstance()->startThrift());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(router.pluginCenter.calls().empty());
    EXPECT_FALSE(RawClient(10000).connected());
}

TEST_F(EndpointTest, ServesOnPort10000AfterAnnouncingIt) {
    RecordingAction action;
    // Capturing begins before serve so that the start-up line is included.
    testing::internal::CaptureStdout();
    serve(action);
    EXPECT_EQ(EndpointClient().request("P"), "action answers P");
    // The "server run suc" line comes when serving ends, hence stop() before the capture is read.
    EXPECT_TRUE(endpoint->stop());
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed,
              "server run port is 10000\n"
              "SDK input json is: P\n"
              "SDK output is: action answers P\n"
              "server run suc 10000\n");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].frame, wire::call("request", announcement("10000")));
}

TEST_F(EndpointTest, AcceptsOnTheLoopbackAddressOnly) {
    // 192.0.2.1 is a real local address of this namespace: something can listen on it.
    Listener other("192.0.2.1", 10001);
    // A successful bind shows the address exists here, so the refusal below comes from where the
    // endpoint listens and not from a missing address. Port 10001 keeps 10000 free for the
    // endpoint.
    ASSERT_TRUE(other.ok());
    RecordingAction action;
    serve(action);

    EXPECT_TRUE(RawClient(10000, "127.0.0.1").connected());
    EXPECT_FALSE(RawClient(10000, "192.0.2.1").connected());
    EXPECT_EQ(EndpointClient().request("still"), "action answers still");
}

TEST_F(EndpointTest, TakenPortMovesTheEndpointToTheNextOne) {
    // Held for the whole test, so binding 10000 fails with EADDRINUSE and the endpoint goes on to
    // 10001.
    Listener taken("127.0.0.1", 10000);
    ASSERT_TRUE(taken.ok());
    RecordingAction action;
    testing::internal::CaptureStdout();
    serve(action, 10001);
    EXPECT_EQ(EndpointClient(10001).request("moved"), "action answers moved");
    endpoint->stop();
    std::string printed = testing::internal::GetCapturedStdout();

    // The description is the C library's text for EADDRINUSE (glibc and musl word it apart).
    EXPECT_EQ(printed.substr(0, printed.find("SDK input")),
              std::string("server run port is 10000\n"
                          "server run failed Could not bind: ") +
                  std::strerror(EADDRINUSE) + "\nserver run port is 10001\n");
    EXPECT_NE(printed.find("server run suc 10001\n"), std::string::npos) << printed;
    // Two announcements for one serving port: each port is announced before the bind is tried, so
    // the failed 10000 is reported as well.
    auto calls = router.pluginCenter.calls(608);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].parameter, announcement("10000"));
    EXPECT_EQ(calls[1].parameter, announcement("10001"));
}

TEST_F(EndpointTest, RefusedAnnouncementEndsWithoutServing) {
    router.pluginCenter.reply(608, sim::Reply{"{\"code\":3}"});
    RecordingAction action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    testing::internal::CaptureStdout();
    // Called directly on the test thread, which works only because a refused announcement makes it
    // return instead of serving. Both the true result and the "suc" line appear here although
    // nothing was served, so neither proves that the port was ever open.
    EXPECT_TRUE(router::Plugin::sGetInstance()->startThrift());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "server run port is 10000\n"
              "server run failed,set port failed \n"
              "server run suc 10000\n");
    EXPECT_FALSE(RawClient(10000).connected());
}

TEST_F(EndpointTest, UnreachablePluginCenterCountsAsAccepted) {
    // Stopped before serve, so the announcement finds nobody to answer it. Unlike the explicit
    // code 3 in the previous test, this does not keep the endpoint from serving.
    router.pluginCenter.stop();
    RecordingAction action;
    serve(action);
    EXPECT_EQ(EndpointClient().request("x"), "action answers x");
}

TEST_F(EndpointTest, SecondRegistrationServesWithTheSecondObject) {
    RecordingAction first("first");
    RecordingAction second("second");
    router::Plugin::sGetInstance()->registPlugin(&first);
    // serve registers the second object itself, after the first and before the endpoint starts.
    serve(second);
    EXPECT_EQ(EndpointClient().request("x"), "second answers x");
    EXPECT_EQ(first.requests, 0);
}

TEST_F(EndpointTest, FailingRequestIsAnsweredEmptyAndTheConnectionStaysUp) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        // The failure text ends without a newline, so the output line follows it directly:
        // "fail.boom" and then "SDK output is: ".
        const char* line;
    } cases[] = {
        {"standard exception", [] { throw std::runtime_error("boom"); },
         "SDK thrift request fail.boomSDK output is: \n"},
        {"other exception", [] { throw 42; },
         "SDK thrift request fail with unknown exceptionSDK output is: \n"},
    };
    RecordingAction action;
    std::function<void()> fail;
    // Holds fail by reference, so each case can swap the exception while the same action stays
    // registered. The swap happens between calls, when no request is running.
    action.answer = [&fail](const std::string& request) -> std::string {
        if (request == "fail") fail();
        return "ok " + request;
    };
    serve(action);
    EndpointClient client;
    for (const Case& c : cases) {
        fail = c.fail;
        testing::internal::CaptureStdout();
        std::string failed = client.request("fail");
        // Sent through the same client, so an answer shows that the connection outlived the
        // exception.
        std::string next = client.request("next");
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(failed, "") << c.name;
        EXPECT_EQ(next, "ok next") << c.name;
        EXPECT_EQ(printed, std::string("SDK input json is: fail\n") + c.line +
                               "SDK input json is: next\nSDK output is: ok next\n")
            << c.name;
    }
    EXPECT_EQ(EndpointClient().request("new connection"), "ok new connection");
}

TEST_F(EndpointTest, NotificationsReachTheOperationOfTheirType) {
    struct Case {
        int type;
        const char* operation;  // null: nothing is called
        bool textLine;          // the relay writes the text first
    } cases[] = {
        {1, "onUDiskAdded", true},
        {2, "onUDiskAdded", true},
        {3, "onFileNotify", true},
        {4, "onFileNotify", true},
        {5, "onFileNotify", true},
        {6, "onFileNotify", true},
        {7, "onFileNotify", true},
        {8, "onFileNotify", true},
        {9, "onAccessAllDiskIpsChanged", false},
        {0, nullptr, false},
        {10, nullptr, false},
        {-1, nullptr, false},
    };
    RecordingAction action;
    serve(action);
    EndpointClient client;
    testing::internal::CaptureStdout();
    // Running total of expected notices: types 1 to 9 raise it to 9, and 0, 10 and -1 leave it
    // there.
    size_t expected = 0;
    for (const Case& c : cases) {
        // The closing dash keeps the counts below apart: "text-1" would also be found inside
        // "text-10-", while "text-1-" is not.
        const std::string text = "text-" + std::to_string(c.type) + "-";
        EXPECT_EQ(client.notify(c.type, text), "") << "type " << c.type;
        if (c.operation) ++expected;
        // One notification at a time, so the record below belongs to this case.
        ASSERT_TRUE(action.waitForNotices(expected)) << "type " << c.type;
        auto notices = action.notices();
        ASSERT_EQ(notices.size(), expected) << "type " << c.type;
        // Nothing was recorded for this case, so back() would still be the notice of an earlier
        // type.
        if (!c.operation) continue;
        EXPECT_EQ(notices.back().operation, c.operation) << "type " << c.type;
        EXPECT_EQ(notices.back().text, text) << "type " << c.type;
        // Only onFileNotify is expected to record a type: case 4 expects 4, while case 2 expects
        // 0.
        int type = std::string(c.operation) == "onFileNotify" ? c.type : 0;
        EXPECT_EQ(notices.back().type, type) << "type " << c.type;
    }
    ASSERT_TRUE(action.waitUntilOutside());
    std::string printed = testing::internal::GetCapturedStdout();
    // One output line per notification, including the three types that call no operation.
    EXPECT_EQ(countOf(printed, "output is: \n"), std::size(cases));
    for (const Case& c : cases) {
        const std::string text = "text-" + std::to_string(c.type) + "-";
        EXPECT_EQ(countOf(printed, text), c.textLine ? 1u : 0u) << "type " << c.type;
    }
}

TEST_F(EndpointTest, NotifyReturnsWhileTheOperationStillRuns) {
    RecordingAction action;
    action.hold();
    serve(action);
    // The action is held until release() below, so a notify that waited for its operation would
    // never return here.
    EXPECT_EQ(EndpointClient().notify(1, "disk"), "");
    ASSERT_TRUE(action.waitForNotices(1));
    EXPECT_EQ(action.inside(), 1);  // notify has answered, the operation is still blocked
    action.release();
    EXPECT_TRUE(action.waitUntilOutside());
}

TEST_F(EndpointTest, ThousandsOfNotificationsLeaveNoThreadOrDescriptorBehind) {
    constexpr size_t kNotifications = 3000;
    RecordingAction action;
    serve(action);
    EndpointClient client;
    testing::internal::CaptureStdout();
    // Brings the connection and its serving thread into being before the baseline is counted.
    client.notify(3, "warm-up");
    ASSERT_TRUE(action.waitForNotices(1));
    ASSERT_TRUE(action.waitUntilOutside());
    // waitUntilOutside tells that the operation has returned, not that its thread has ended; the
    // pause gives that thread time to exit before the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t threads = entriesOf("/proc/self/task");
    const size_t descriptors = entriesOf("/proc/self/fd");

    // 1 + i % 9 cycles through types 1 to 9 (i = 8 gives 9, i = 9 gives 1). Each of them calls an
    // operation, so all 3000 must arrive as notices.
    for (size_t i = 0; i < kNotifications; ++i) client.notify(1 + i % 9, "n");
    ASSERT_TRUE(action.waitForNotices(1 + kNotifications, std::chrono::seconds(30)));
    ASSERT_TRUE(action.waitUntilOutside());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Threads may still be exiting after their operations return, so the count is polled for up to
    // five seconds.
    while (entriesOf("/proc/self/task") > threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t threadsAfter = entriesOf("/proc/self/task");
    const size_t descriptorsAfter = entriesOf("/proc/self/fd");
    // Ended only after the second count: the capture holds a descriptor of its own, and the
    // baseline was taken with it active too.
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_LE(threadsAfter, threads);
    EXPECT_LE(descriptorsAfter, descriptors);
    // Lines of concurrent threads may interleave: count the piece each notify writes whole.
    EXPECT_EQ(countOf(printed, "output is: "), 1 + kNotifications);
}

TEST_F(EndpointTest, UpToThreeRequestsRunAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    bool open = false;
    RecordingAction action;
    // Runs on the endpoint's workers. Waiting on the condition releases the mutex, so further
    // calls can enter and be counted while earlier ones are blocked.
    action.answer = [&](const std::string& request) {
        std::unique_lock<std::mutex> lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
        return "done " + request;
    };
    serve(action);

    // Sized up front and never resized, so each caller can write its own element without a lock.
    std::vector<std::string> answers(4);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < answers.size(); ++i) {
        callers.emplace_back([&answers, i] {
            // An exception leaving a thread would terminate the whole test program; its text is
            // stored instead and shows up in the comparison below.
            try {
                answers[i] = EndpointClient().request(std::to_string(i));
            } catch (const std::exception& e) {
                answers[i] = e.what();
            }
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // EXPECT rather than ASSERT: returning early would destroy joinable threads, which
        // terminates the program, and leave the blocked calls without their release.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == 3; }));
        // The fourth call waits in the queue: no fourth worker takes it.
        EXPECT_FALSE(
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return running > 3; }));
        // Stays true, so the queued fourth call passes straight through once a worker is free.
        open = true;
        changed.notify_all();
    }
    for (auto& caller : callers) caller.join();
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "done " + std::to_string(i));
    // Still 3 after the fourth call: a worker lowers running before it can take another request,
    // so the count goes from 3 to 2 and back to 3 at most.
    EXPECT_EQ(most, 3);
}

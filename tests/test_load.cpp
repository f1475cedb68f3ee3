// The endpoint under load: many clients calling `request` at once, each answered with its own
// text, and a burst of notifications all delivered, with threads and descriptors back to their
// starting count afterwards.
#include <qlrouter/Plugin.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EndpointHarness.h"
#include "tests/support/ProcessStats.h"
#include "tests/support/RecordingAction.h"
#include "tests/support/RouterTest.h"

using testing_support::EndpointClient;
using testing_support::EndpointThread;
using testing_support::entriesOf;
using testing_support::RecordingAction;
using testing_support::waitUntilAccepting;

namespace {

// The sanitizer builds run the same load, scaled down, within the same time bound.
#ifdef QLROUTER_LOAD_SCALE_DIVISOR
constexpr int kScale = QLROUTER_LOAD_SCALE_DIVISOR;
#else
constexpr int kScale = 1;
#endif
constexpr int kClients = 64;
// Integer division keeps the counts whole: with a divisor of 10, each client makes 200 calls and
// the burst is 2000 notifications, while at scale 1 the clients make 64 * 2000 = 128000 calls
// together.
constexpr int kCallsPerClient = 2000 / kScale;
constexpr int kNotifications = 20000 / kScale;

// Waits until `count()` is at most `limit`, or the wait runs out; returns the last count.
template <typename Count>
size_t settle(Count count, size_t limit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t now = count();
    // The count is tested first, so a count already within the limit returns without sleeping. A
    // count that stays too high is still returned at the deadline, and the caller's check then
    // reports it.
    while (now > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = count();
    }
    return now;
}

}  // namespace

class LoadTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.load");
        // The answer is set before the plugin is registered and the endpoint started, so the first
        // request already finds it.
        action.answer = [](const std::string& request) { return "re:" + request; };
        router::Plugin::sGetInstance()->registPlugin(&action);
        endpoint = EndpointThread::plugin();
        ASSERT_TRUE(waitUntilAccepting(10000));
        // Warm up: one call and one notification, so lazily made threads exist.
        EndpointClient warm;
        warm.request("warm");
        warm.notify(1, "warm");
        ASSERT_TRUE(action.waitForNotices(1));
        ASSERT_TRUE(action.waitUntilOutside());
        // A running process has at least one thread, so a limit of 0 is not reached and this waits
        // out the full ten seconds. That gives short-lived threads time to end before the baseline
        // is taken.
        threads = settle([] { return entriesOf("/proc/self/task"); }, 0);
        descriptors = entriesOf("/proc/self/fd");
    }
    void TearDown() override {
        // The endpoint goes first, while `action`, which was registered by pointer, and the base
        // fixture's state still exist.
        endpoint.reset();
        RouterTest::TearDown();
    }

    RecordingAction action;
    std::unique_ptr<EndpointThread> endpoint;
    size_t threads = 0;
    size_t descriptors = 0;
};

TEST_F(LoadTest, ManyClientsAtOnceEachGetTheirOwnAnswers) {
    std::atomic<int> right{0};
    std::atomic<int> wrong{0};
    // One slot per client, sized before the threads start: each thread writes only its own element
    // and the vector never grows, so no lock is needed.
    std::vector<std::string> firstWrong(kClients);
    testing::internal::CaptureStdout();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // `c` is captured by value because the loop changes it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        clients.emplace_back([&, c] {
            try {
                EndpointClient client;
                for (int i = 0; i < kCallsPerClient; ++i) {
                    const std::string request = "c" + std::to_string(c) + "-" + std::to_string(i);
                    // The text names client and call, such as "c3-17", so an answer meant for
                    // another client or call cannot match "re:c3-17".
                    const std::string answer = client.request(request);
                    if (answer == "re:" + request) {
                        ++right;
                    } else {
                        // Only the first mismatch among all clients keeps its text, so a broad
                        // failure does not flood the report.
                        if (wrong++ == 0) firstWrong[c] = request + " -> " + answer;
                    }
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole process, so it is
                // counted here instead. This client's remaining calls are then missing from
                // `right` as well.
                ++wrong;
                firstWrong[c] = std::string("client failed: ") + e.what();
            }
        });
    }
    for (std::thread& t : clients) t.join();
    // Capturing redirects standard output for the whole process and holds a descriptor of its own,
    // so it ends after the joins and before descriptors are counted.
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(right.load(), kClients * kCallsPerClient);
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string& w : firstWrong) {
        if (!w.empty()) ADD_FAILURE() << w;
    }
    EXPECT_LE(settle([] { return entriesOf("/proc/self/task"); }, threads), threads);
    EXPECT_LE(settle([] { return entriesOf("/proc/self/fd"); }, descriptors), descriptors);
    std::cout << "load: " << right.load() << " of " << kClients * kCallsPerClient
              << " requests from " << kClients << " clients answered right" << std::endl;
}

TEST_F(LoadTest, BurstOfNotificationsIsDeliveredWhole) {
    testing::internal::CaptureStdout();
    {
        EndpointClient client;
        for (int i = 0; i < kNotifications; ++i) {
            ASSERT_EQ(client.notify(1 + i % 8, "n" + std::to_string(i)), "");
        }
    }
    // The extra 1 is the warm-up notice from SetUp, which the action still holds.
    const bool all = action.waitForNotices(1 + kNotifications, std::chrono::seconds(60));
    const bool outside = action.waitUntilOutside();
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(all) << action.notices().size() - 1 << " of " << kNotifications << " delivered";
    EXPECT_TRUE(outside);
    // Every one arrived once, with its own text.
    std::vector<bool> seen(kNotifications);
    for (const auto& notice : action.notices()) {
        if (notice.text == "warm") continue;
        // "n123" becomes index 123. Since no index may appear twice, a full count also means that
        // none is missing.
        const int i = std::stoi(notice.text.substr(1));
        ASSERT_FALSE(seen[i]) << notice.text << " delivered twice";
        seen[i] = true;
    }
    EXPECT_LE(settle([] { return entriesOf("/proc/self/task"); }, threads), threads);
    EXPECT_LE(settle([] { return entriesOf("/proc/self/fd"); }, descriptors), descriptors);
    std::cout << "load: " << kNotifications << " notifications delivered; threads " << threads
              << ", descriptors " << descriptors << " before and after" << std::endl;
}

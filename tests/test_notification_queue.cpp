// Notifications under pressure: they run on a bounded set of threads of their own, wait their
// turn in arrival order, and only past the queue's bounds are dropped with the fail line.
#include <qlrouter/Constants.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/ThriftClient.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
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
using testing_support::RawClient;
using testing_support::RecordingAction;
using testing_support::threadsNotNamed;
using testing_support::waitUntilAccepting;

namespace {

constexpr const char* kQueueFull = "thrift request fail.notification queue fulloutput is: \n";

// Sends `count` notifications of type 3 with `text`, spread over a few connections that each
// send a batch of frames before reading their replies; false unless every reply is the empty
// text.
bool sendNotifications(int count, const std::string& text) {
    constexpr int kConnections = 4;
    constexpr int kBatch = 256;
    const std::string frame =
        wire::frame(wire::header("notify", wire::kCall, 0) + wire::i32Field(1, 3) +
                    wire::stringField(2, text) + wire::kStop);
    const std::string reply =
        wire::header("notify", wire::kReply, 0) + wire::stringField(0, "") + wire::kStop;
    std::atomic<bool> ok{true};
    std::vector<std::thread> senders;
    for (int c = 0; c < kConnections; ++c) {
        senders.emplace_back([&, share = count / kConnections + (c < count % kConnections)] {
            RawClient client(10000);
            for (int sent = 0; sent < share && ok;) {
                const int batch = std::min(kBatch, share - sent);
                std::string frames;
                for (int i = 0; i < batch; ++i) frames += frame;
                if (!client.send(frames)) ok = false;
                for (int i = 0; i < batch && ok; ++i) {
                    if (client.readFrame(30000) != reply) ok = false;
                }
                sent += batch;
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    return ok;
}

// Threads of this process other than the substitute router's.
size_t ownThreads() { return threadsNotNamed(sim::ConnectionServer::kThreadName); }

// The most of ownThreads() at once, sampled on a thread of its own until stop().
class PeakThreads {
public:
    PeakThreads()
        : sampler_([this] {
              while (sampling_) {
                  peak_ = std::max(peak_.load(), ownThreads());
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    ~PeakThreads() { stop(); }
    size_t stop() {
        sampling_ = false;
        if (sampler_.joinable()) sampler_.join();
        return peak_;
    }

private:
    std::atomic<bool> sampling_{true};
    std::atomic<size_t> peak_{0};
    std::thread sampler_;
};

// Waits until the thread count is at most `limit`; returns the last count.
size_t settleThreads(size_t limit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t now = ownThreads();
    while (now > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = ownThreads();
    }
    return now;
}

}  // namespace

class NotificationQueueTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.notifications");
    }

    void serve() {
        router::Plugin::sGetInstance()->registPlugin(&action);
        endpoint = EndpointThread::plugin();
        ASSERT_TRUE(waitUntilAccepting(10000));
    }

    // Holds the notification operations and sends one notification more than there are
    // threads for them: as many as there are threads start and stay inside, and the one more,
    // the text "waits", waits. Returns how many were sent.
    int occupyEveryThread() {
        const size_t started = action.notices().size() + router::kNotificationThreads;
        action.hold();
        EXPECT_TRUE(sendNotifications(router::kNotificationThreads, "held"));
        EXPECT_TRUE(action.waitForNotices(started));
        EXPECT_TRUE(sendNotifications(1, "waits"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(action.inside(), router::kNotificationThreads);
        EXPECT_EQ(action.notices().size(), started) << "started beyond the thread bound";
        return router::kNotificationThreads + 1;
    }

    RecordingAction action;
    std::unique_ptr<EndpointThread> endpoint;
};

TEST_F(NotificationQueueTest, FloodAgainstASlowDataCenterRunsOnBoundedThreadsAndLosesNone) {
    constexpr int kNotifications = 400;
    // Each notification's operation makes a service call that DataCenter answers after 20 ms.
    router.dataCenter.replyDefault(
        sim::Reply{"{\"code\":0}", sim::Fault::None, std::chrono::milliseconds(20)});
    action.during = [](const RecordingAction::Notice&) {
        ThriftClient::sCallDataCenter("{\"api\":55}");
    };
    serve();
    const size_t before = ownThreads();
    PeakThreads peak;
    testing::internal::CaptureStdout();
    int answered = 0;
    {
        EndpointClient client;
        for (int i = 0; i < kNotifications; ++i) {
            answered += client.notify(3, "n" + std::to_string(i)).empty();
        }
    }
    const bool all = action.waitForNotices(kNotifications, std::chrono::seconds(60));
    const bool outside = action.waitUntilOutside(std::chrono::seconds(60));
    const size_t most = peak.stop();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(answered, kNotifications);
    ASSERT_TRUE(all) << action.notices().size() << " of " << kNotifications << " delivered";
    EXPECT_TRUE(outside);
    EXPECT_LE(action.mostInside(), router::kNotificationThreads);
    // The notification threads and the sampler.
    EXPECT_LE(most, before + router::kNotificationThreads + 1);
    std::vector<bool> seen(kNotifications);
    for (const auto& notice : action.notices()) {
        const int i = std::stoi(notice.text.substr(1));
        EXPECT_FALSE(seen[i]) << notice.text << " delivered twice";
        seen[i] = true;
    }
    EXPECT_EQ(router.dataCenter.calls().size(), static_cast<size_t>(kNotifications));
    EXPECT_EQ(countOf(printed, "thrift request fail"), 0u);
    EXPECT_LE(settleThreads(before), before);
}

TEST_F(NotificationQueueTest, WaitingNotificationsStartInArrivalOrder) {
    constexpr int kWaiting = 24;
    serve();
    occupyEveryThread();
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> texts{"waits"};
    for (int i = 0; i < kWaiting; ++i) texts.push_back("w" + std::to_string(i));
    {
        EndpointClient client;
        for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(client.notify(3, texts[i]), "");
    }
    // Each permit frees one thread, which takes the oldest waiting notification.
    for (size_t i = 0; i < texts.size(); ++i) {
        action.releaseOne();
        const size_t started = router::kNotificationThreads + i + 1;
        ASSERT_TRUE(action.waitForNotices(started)) << "after " << texts[i];
        EXPECT_EQ(action.notices()[started - 1].text, texts[i]);
    }
    action.release();
    EXPECT_TRUE(action.waitUntilOutside());
}

TEST_F(NotificationQueueTest, PastTheQueueBoundsNotificationsAreDroppedWithTheFailLine) {
    // Each case begins with one small notification waiting.
    struct Case {
        const char* name;
        int notifications;
        std::string text;
        int dropped;
    } cases[] = {
        {"length bound", router::kNotificationQueueLength + 2, "q", 3},
        // Four texts of 4,000,000 bytes fit in the byte bound, the fifth and sixth do not.
        {"byte bound", 6, std::string(4000000, 'b'), 2},
    };
    static_assert(4 * 4000000 + 5 <= router::kNotificationQueueBytes &&
                  5 * 4000000 > router::kNotificationQueueBytes);
    serve();
    size_t delivered = 0;
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        delivered += occupyEveryThread();
        ASSERT_FALSE(HasFailure()) << testing::internal::GetCapturedStdout();
        const bool sent = sendNotifications(c.notifications, c.text);
        action.release();
        delivered += c.notifications - c.dropped;
        const bool all = action.waitForNotices(delivered, std::chrono::seconds(60));
        EXPECT_TRUE(action.waitUntilOutside(std::chrono::seconds(60))) << c.name;
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(sent) << c.name;
        EXPECT_TRUE(all) << c.name << ": " << action.notices().size() << " of " << delivered;
        EXPECT_EQ(countOf(printed, kQueueFull), static_cast<size_t>(c.dropped)) << c.name;
        EXPECT_EQ(countOf(printed, "output is: \n"),
                  static_cast<size_t>(c.notifications + router::kNotificationThreads + 1))
            << c.name;
    }
    EXPECT_EQ(action.notices().size(), delivered);
}

// The data-transfer endpoint: the same server answering through an IThriftNotifier, with no
// notification delivered and its own line for a refused announcement.
#include <qlrouter/DataTransfer.h>
#include <qlrouter/IThriftNotifier.h>

#include <atomic>

#include "tests/support/EndpointHarness.h"
#include "tests/support/RecordingAction.h"
#include "tests/support/RouterTest.h"

using testing_support::EndpointClient;
using testing_support::EndpointThread;
using testing_support::RawClient;
using testing_support::waitUntilAccepting;

namespace {

// Runs the data-transfer server on a thread and talks to it as a client, with this notifier behind
// it to answer, count and, on "throw", fail. The tests wait until the port accepts before they
// connect, then compare the answers, the log and the announcement sent as request 608. The server
// gets the notifier as a plain pointer, so each test declares the notifier before the endpoint and
// thereby destroys it afterwards. The first server listens on 10000, and one started beside it on
// 10001.
class EchoNotifier : public IThriftNotifier {
public:
    std::string onRequest(const std::string& request) override {
        // Counted before the throw, so a failed request counts as well.
        ++calls;
        if (request == "throw") throw std::runtime_error("notifier broke");
        return "notifier answers " + request;
    }
    // Atomic because the server side raises it while the test's thread reads it.
    std::atomic<int> calls{0};
};

}  // namespace

class DataTransferEndpointTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        // The announcement must carry this id.
        testing_support::writeManifest("com.example.transfer");
    }
};

TEST_F(DataTransferEndpointTest, ServesWithNothingRegisteredAndAnswersThroughTheNotifier) {
    EchoNotifier notifier;
    testing::internal::CaptureStdout();
    auto endpoint = EndpointThread::dataTransfer(&notifier);
    ASSERT_TRUE(waitUntilAccepting(10000));
    EndpointClient client;
    EXPECT_EQ(client.request("P"), "notifier answers P");
    // An exception from the notifier becomes an empty answer, and the next request shows that the
    // connection and the server survive it.
    EXPECT_EQ(client.request("throw"), "");
    EXPECT_EQ(client.request("again"), "notifier answers again");
    // Stop before the capture is read: the last expected line is written only when the server
    // ends.
    EXPECT_TRUE(endpoint->stop());
    // The failure text has no line break of its own, so "SDK output is" follows "notifier broke"
    // on the same line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "server run port is 10000\n"
              "SDK input json is: P\nSDK output is: notifier answers P\n"
              "SDK input json is: throw\nSDK thrift request fail.notifier brokeSDK output is: \n"
              "SDK input json is: again\nSDK output is: notifier answers again\n"
              "server run suc 10000\n");
    auto calls = router.pluginCenter.calls(608);
    ASSERT_EQ(calls.size(), 1u);
    // The port goes out as a text, "10000", while the type is a number.
    EXPECT_EQ(calls[0].parameter,
              "{ \"api\": 608, \"pluginID\": \"com.example.transfer\", \"value\": \"10000\", "
              "\"type\": 0 }");
}

TEST_F(DataTransferEndpointTest, NullNotifierAnswersEveryRequestEmpty) {
    auto endpoint = EndpointThread::dataTransfer(nullptr);
    ASSERT_TRUE(waitUntilAccepting(10000));
    EndpointClient client;
    EXPECT_EQ(client.request("anything"), "");
    EXPECT_EQ(client.request(""), "");
}

TEST_F(DataTransferEndpointTest, NotificationsCallNothing) {
    // An object registered through the plug-in object is not the data-transfer target either.
    testing_support::RecordingAction registered;
    router::Plugin::sGetInstance()->registPlugin(&registered);
    EchoNotifier notifier;
    auto endpoint = EndpointThread::dataTransfer(&notifier);
    ASSERT_TRUE(waitUntilAccepting(10000));
    EndpointClient client;
    testing::internal::CaptureStdout();
    // Each notification is answered with the empty text and logs one output line, whatever its
    // type, which gives the six lines below.
    for (int type : {1, 2, 3, 8, 9, 0}) EXPECT_EQ(client.notify(type, "disk"), "") << type;
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "output is: \n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    // Waits 200 ms, so that a notice delivered late would be caught too.
    EXPECT_FALSE(registered.waitForNotices(1, std::chrono::milliseconds(200)));
    EXPECT_EQ(notifier.calls, 0);
    // Shows that the notifier was connected all along, so the zero above means that notifications
    // pass it by.
    EXPECT_EQ(client.request("x"), "notifier answers x");
    EXPECT_EQ(registered.requests, 0);
}

TEST_F(DataTransferEndpointTest, RefusedAnnouncementLinesRunTogether) {
    router.pluginCenter.reply(608, sim::Reply{"{\"code\":1}"});
    EchoNotifier notifier;
    testing::internal::CaptureStdout();
    // Called on the test's own thread, as start returns by itself once the announcement is
    // refused. It gives true even so; the refusal shows only in the log.
    EXPECT_TRUE(router::DataTransfer::start(&notifier));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "server run port is 10000\n"
              "server run failed,set port failed server run suc 10000\n");
    EXPECT_FALSE(RawClient(10000).connected());
}

TEST_F(DataTransferEndpointTest, StopLeavesThePluginEndpointRunning) {
    testing_support::RecordingAction action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    auto plugin = EndpointThread::plugin();
    ASSERT_TRUE(waitUntilAccepting(10000));
    EchoNotifier notifier;
    auto transfer = EndpointThread::dataTransfer(&notifier);
    // The plug-in endpoint holds 10000, so this server takes the next port.
    ASSERT_TRUE(waitUntilAccepting(10001));
    EXPECT_TRUE(transfer->stop());
    EXPECT_FALSE(plugin->done());
    // The answer comes from the registered object, so the endpoint left running still has its own
    // target.
    EXPECT_EQ(EndpointClient(10000).request("x"), "action answers x");
    EXPECT_FALSE(RawClient(10001).connected());
}

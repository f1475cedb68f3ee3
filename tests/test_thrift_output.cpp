// Thrift's own diagnostic lines: the library silences them once, when it is loaded, so neither
// failed service calls nor the endpoint's start and stop write anything the library's own lines
// do not; an app that installs its own handler afterwards receives them for its own use.
#include <qlrouter/ThriftClient.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/EndpointHarness.h"
#include "tests/support/RecordingAction.h"
#include "tests/support/RouterTest.h"
#include "tests/support/ThriftLines.h"

using sim::Fault;
using sim::Reply;

namespace {

// Lines that only Thrift writes.
std::vector<std::string> thriftLinesIn(const std::string& text) {
    // Gives back the lines that contain one of the marks at any position, in the order they were
    // written; an empty result means that none was found.
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (const char* mark : {"Thrift", "TSocket", "TNonblocking", "TServer", "TConnection"}) {
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                // One mark is enough: a line holding both "Thrift" and "TSocket" is listed once,
                // not twice.
                break;
            }
        }
    }
    return found;
}

}  // namespace

class ThriftOutputTest : public RouterTest {};

// The cases share one router and run in order. The third stops PluginCenter for good, so the
// endpoint case after it runs without one.
TEST_F(ThriftOutputTest, FailedCallsAndTheEndpointsStartAndStopWriteNoThriftLine) {
    testing_support::writeManifest("abc", testing_support::kTestToken);
    // Declared outside the cases because the last one registers its address with the plug-in
    // singleton, and the endpoint's calls use it.
    testing_support::RecordingAction action;
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"closed without reply",
         [this] {
             router.dataCenter.replyDefault(Reply{"", Fault::CloseWithoutReply});
             ThriftClient::sCallDataCenter("{}");
         }},
        {"garbage frame",
         [this] {
             router.dataCenter.replyDefault(Reply{"", Fault::GarbageFrame});
             ThriftClient::sCallDataCenter("{}");
         }},
        {"connection refused",
         [this] {
             router.pluginCenter.stop();
             ThriftClient::sCallPluginCenter("{}");
             ThriftClient::checkCapability("support_download");
         }},
        {"endpoint start and stop",
         [&action] {
             router::Plugin::sGetInstance()->registPlugin(&action);
             auto endpoint = testing_support::EndpointThread::plugin();
             // Waits for the listening socket, so that the request below meets a running endpoint
             // and not one still starting.
             EXPECT_TRUE(testing_support::waitUntilAccepting(10000));
             testing_support::EndpointClient().request("hello");
             // Stopped inside the case, so that whatever is written during shutdown falls within
             // the captured span.
             endpoint->stop();
         }},
    };
    for (const Case& c : cases) {
        // Both streams are captured anew for each case, so that a stray line is reported under the
        // name of the case that wrote it.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        c.run();
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();
        // Standard error must be wholly empty, while standard output is only searched for Thrift's
        // marks, since the library's own lines may appear there.
        EXPECT_EQ(errors, "") << c.name;
        EXPECT_EQ(thriftLinesIn(printed), std::vector<std::string>()) << c.name;
    }
}

TEST_F(ThriftOutputTest, HandlerTheAppInstallsReceivesThriftsLines) {
    // With PluginCenter stopped, the connection attempt fails, which gives Thrift something to
    // report.
    router.pluginCenter.stop();
    testing_support::ThriftLines thriftLines;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ThriftClient::sCallPluginCenter("{}"), "");
    // The lines go to the installed handler alone; none may also reach standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> received = thriftLines.received();
    // Has to stop the test when nothing came, because received[0] is read next.
    ASSERT_FALSE(received.empty());
    // Only the name of the failing function is looked for, so the rest of Thrift's wording may
    // differ.
    EXPECT_NE(received[0].find("TSocket::open()"), std::string::npos) << received[0];
}

// A plug-in that forks without exec after registPlugin: each process handles its own SIGTERM.
// The child has the default action until it registers an object itself, and then a handler of
// its own; the parent goes on serving and ends on its own SIGTERM as before.
#include <signal.h>

#include <string>

#include "tests/support/EndpointHarness.h"
#include "tests/support/PluginProcess.h"
#include "tests/support/RouterTest.h"
#include "tests/support/Text.h"

using testing_support::countOf;
using testing_support::EndpointClient;
using testing_support::expectEndedWithStatus0;
using testing_support::PluginProcess;
using testing_support::waitUntilAccepting;

namespace {

// The answer to `request` on a new connection, or the failure's description.
std::string answerTo(const std::string& request) {
    try {
        return EndpointClient().request(request);
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

}  // namespace

class ForkTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.fork");
    }
};

TEST_F(ForkTest, EachProcessEndsOnItsOwnSigtermOnly) {
    struct Case {
        const char* request;
        const char* childEnd;
        size_t childTerminations;  // onTerminate of the child's own object
    } cases[] = {
        {"fork", "ended by signal 15", 0},
        {"fork-register", "exited 0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
#ifdef QLROUTER_TEST_UNDER_EMULATOR
        // qemu-user aborts in a child forked from a process with threads once the child starts
        // a thread of its own (registPlugin does): that row runs natively only.
        if (c.childTerminations > 0) continue;
#endif
        PluginProcess plugin("fork");
        ASSERT_TRUE(waitUntilAccepting(10000, std::chrono::seconds(10))) << plugin.report();
        const std::string answer = answerTo(c.request);
        ASSERT_NE(answer.find_first_of("0123456789"), std::string::npos) << answer;
        const pid_t child = std::stoi(answer);
        ASSERT_TRUE(plugin.waitForOutput("child ready\n", std::chrono::seconds(10)))
            << plugin.report();

        ::kill(child, SIGTERM);
        const std::string ended = "child " + answer + " " + c.childEnd + "\n";
        const bool childEnded = plugin.waitForOutput(ended, std::chrono::seconds(10));
        EXPECT_TRUE(childEnded) << plugin.report();
        EXPECT_EQ(answerTo("still"), "first answers still");
        EXPECT_EQ(countOf(plugin.output(), "onTerminate first"), 0u);
        EXPECT_EQ(countOf(plugin.output(), "onTerminate child\n"), c.childTerminations);

        plugin.signal(SIGTERM);
        expectEndedWithStatus0(plugin);
        // A child still there holds the output pipes open.
        if (!childEnded) ::kill(child, SIGKILL);
        const std::string output = plugin.finish();
        EXPECT_EQ(countOf(output, "onTerminate first\n"), 1u) << output;
        EXPECT_EQ(countOf(output, "get SIGTERM "), 1 + c.childTerminations) << output;
    }
}

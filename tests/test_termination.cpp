// SIGTERM ends a plug-in: one "get SIGTERM " line, one onTerminate of the registered object,
// exit status 0 through the normal exit path, also while calls and notifications are in flight.
// The plug-in runs as a child process (tests/plugin/TestPlugin.cpp) in this test's sandbox.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/EndpointHarness.h"
#include "tests/support/PluginProcess.h"
#include "tests/support/RouterTest.h"
#include "tests/support/Text.h"

using testing_support::countOf;
using testing_support::EndpointClient;
using testing_support::expectEndedWithStatus0;
using testing_support::PluginProcess;
using testing_support::waitUntilAccepting;
using Clock = std::chrono::steady_clock;

namespace {

// Callers that keep the endpoint busy with requests and notifications until it goes away.
class Traffic {
public:
    // Four callers, each with a client of its own: callers 0 and 2 send requests ("r0", "r2"),
    // callers 1 and 3 send notifications with the numbers 2 and 4. The inner loop has no exit
    // condition, so a caller stops only when one of its calls throws, which is how the endpoint's
    // going away reaches it.
    Traffic() {
        for (int i = 0; i < 4; ++i) {
            // `i` is captured by value because the loop goes on changing it while the threads
            // already run.
            callers_.emplace_back([this, i] {
                try {
                    EndpointClient client;
                    for (;;) {
                        if (i % 2 == 0) {
                            client.request("r" + std::to_string(i));
                        } else {
                            client.notify(1 + i, "n");
                        }
                        // Reached only after a call has returned without throwing. Notifications
                        // count as well as requests, so the number means finished calls, not
                        // replies.
                        ++answered;
                    }
                } catch (...) {
                }
            });
        }
    }
    // A join returns only after that caller's call has thrown, so the endpoint has to go away for
    // this to finish. Without the joins, destroying a running std::thread would call
    // std::terminate.
    ~Traffic() {
        for (auto& caller : callers_) caller.join();
    }
    // Atomic because four callers increment it while the test's thread polls it.
    std::atomic<int> answered{0};

private:
    std::vector<std::thread> callers_;
};

}  // namespace

class TerminationTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.terminated");
    }
};

// The inner block keeps the callers running until the plug-in has ended, so the signals arrive in
// the middle of traffic and not after it.
TEST_F(TerminationTest, SigtermWhileCallsAreInFlightEndsWithOneOnTerminateAndStatus0) {
    PluginProcess plugin("serve");
    ASSERT_TRUE(waitUntilAccepting(10000, std::chrono::seconds(10))) << plugin.output();
    {
        Traffic traffic;
        auto deadline = Clock::now() + std::chrono::seconds(10);
        // Twenty finished calls in total, not per caller, show that traffic is flowing before the
        // signal. The deadline keeps a dead endpoint from making this loop endless.
        while (traffic.answered < 20 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(traffic.answered, 20);
        plugin.signal(SIGTERM);
        // A second SIGTERM straight after the first: it may merge with a pending one or arrive
        // during the shutdown, and either way the counts below must stay at one.
        plugin.signal(SIGTERM);
        expectEndedWithStatus0(plugin);
    }
    std::string output = plugin.finish();
    // Lines of the endpoint's threads may run into this one: look for its text.
    EXPECT_EQ(countOf(output, "get SIGTERM "), 1u) << output;
    // Counted without an object name or newline, so a second call on whichever object would show.
    EXPECT_EQ(countOf(output, "onTerminate"), 1u) << output;
    // A missing text gives npos, the largest value: without "get SIGTERM " this fails, and the
    // count above already rules out a missing onTerminate.
    EXPECT_LT(output.find("get SIGTERM "), output.find("onTerminate first")) << output;
    const std::string last = "static objects destroyed\n";
    // Guards the subtraction below: with shorter output the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;
    // The process ends from within the SIGTERM path; control does not come back to the code after
    // startThrift.
    EXPECT_EQ(countOf(output, "startThrift returned"), 0u) << output;
}

TEST_F(TerminationTest, OnlyTheLastRegisteredObjectIsTerminated) {
    PluginProcess plugin("replace");
    ASSERT_TRUE(waitUntilAccepting(10000, std::chrono::seconds(10))) << plugin.output();
    // The answer shows that the second object has taken over the calls too, not only the
    // termination.
    EXPECT_EQ(EndpointClient().request("x"), "second answers x");
    plugin.signal(SIGTERM);
    expectEndedWithStatus0(plugin);
    std::string output = plugin.finish();
    EXPECT_EQ(countOf(output, "onTerminate second\n"), 1u) << output;
    EXPECT_EQ(countOf(output, "onTerminate first"), 0u) << output;
}

TEST_F(TerminationTest, SigtermEndsARegisteredPluginWithoutEndpoint) {
    PluginProcess plugin("idle");
    ASSERT_TRUE(plugin.waitForOutput("waiting\n", std::chrono::seconds(10)));
    plugin.signal(SIGTERM);
    expectEndedWithStatus0(plugin);
    // The whole output can be compared here, since no endpoint threads add lines of their own.
    EXPECT_EQ(plugin.finish(),
              "waiting\nget SIGTERM \nonTerminate first\nstatic objects destroyed\n");
}

TEST_F(TerminationTest, SigtermWithANullObjectSkipsOnTerminate) {
    PluginProcess plugin("null");
    ASSERT_TRUE(plugin.waitForOutput("waiting\n", std::chrono::seconds(10)));
    plugin.signal(SIGTERM);
    expectEndedWithStatus0(plugin);
    EXPECT_EQ(plugin.finish(), "waiting\nget SIGTERM \nstatic objects destroyed\n");
}

// No signal is sent from here: the child ends by itself. "still running" has to come before "get
// SIGTERM ", so the handler must have returned once without ending the process.
TEST_F(TerminationTest, ShowHandlerCalledDirectlyRunsTheStepsOnlyForSigterm) {
    PluginProcess plugin("direct");
    expectEndedWithStatus0(plugin);
    EXPECT_EQ(plugin.finish(),
              "still running\nget SIGTERM \nonTerminate first\nstatic objects destroyed\n");
}

TEST_F(TerminationTest, BeforeRegistrationSigtermKeepsItsDefaultEffect) {
    PluginProcess plugin("unregistered");
    ASSERT_TRUE(plugin.waitForOutput("waiting\n", std::chrono::seconds(10)));
    plugin.signal(SIGTERM);
    // The raw wait status is needed, because this child is expected to die from the signal instead
    // of exiting with status 0.
    std::optional<int> status = plugin.wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value());
    // WTERMSIG has a meaning only when WIFSIGNALED is true, hence the ASSERT.
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    // Death by the default action runs no exit handlers, so even the line about static objects is
    // absent.
    EXPECT_EQ(plugin.finish(), "waiting\n");
}

#pragma once

#include <qlrouter/Constants.h>
#include <qlrouter/detail/Requests.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/RouterService.h"
#include "sim/cli/CallRecord.h"
#include "sim/cli/EventLog.h"
#include "sim/cli/FaultCommand.h"
#include "sim/cli/OutputHistory.h"
#include "sim/cli/ScenarioVariables.h"
#include "sim/cli/SdkLines.h"

namespace sim {
class RouterModel;
struct SubstituteRouter;
}  // namespace sim

namespace sim::cli {

class ControlServer;
struct Scenario;

// How long the plug-in has after SIGTERM before it is killed: the SDK's own grace and a margin.
inline constexpr std::chrono::milliseconds kTermGrace{5000};
// How long a request or notify waits for the plug-in to announce and open its endpoint.
inline constexpr std::chrono::milliseconds kEndpointWait{10000};
// Bound of one call into the plug-in: longer than any call the plug-in may make to the router
// while it answers (a fault that never answers shows as the SDK's own failure), plus a margin.
inline constexpr std::chrono::milliseconds kCallTimeout{router::kLongestServiceCallDeadlineMs +
                                                        5000};
// The request with which a plug-in announces its endpoint (setPort).
inline constexpr int kAnnounceApi = router::detail::api::kAnnounce;
// How many of the plug-in's last lines a step that fails because it ended shows.
inline constexpr size_t kRecentOutputLines = 20;
// Default bound of expect-call; expect-exit adds kTermGrace.
inline constexpr std::chrono::milliseconds kExpectWait{5000};
// Calls and web requests the services keep in memory, and the calls the session's journal keeps.
inline constexpr size_t kServiceJournalLimit = 1000;
// The plug-in's lines of output that expect-log looks through.
inline constexpr size_t kOutputHistoryLimit = 1000;

struct SessionOptions {
    std::string manifestPath;
    std::string configPath;           // the router model's config, empty for its defaults
    std::string stateDir;             // kept router state (export on exit), empty for none
    std::string socketPath;           // the control socket
    bool ownSocketDirectory = false;  // its directory is made and removed with it
    std::string loadStatePath;        // router state to start from, empty for the config's
    std::string journalPath;          // JSON lines, empty for none
    uint64_t journalMaxBytes = 8u << 20;
    std::string scenarioPath;          // run unattended, empty for none
    std::string junitPath;             // the scenario's JUnit XML report, empty for none
    std::vector<std::string> command;  // the plug-in (or any command) and its arguments
    bool live = true;                  // the live log on standard output
    bool verbose = false;              // the SDK's and Thrift's lines in the live log too
    bool captureOutput = true;         // the plug-in's output goes into the log (else: our stdout)
    bool seedMedia = true;             // sample files under /userdisk/data/
    bool watchBinary = false;          // restart the plug-in when its binary changes
    bool waitForDebugger = false;
};

// Per-caller context of the command language: what `expect` checks and, for a scenario, which
// calls its `expect-call` steps have already taken into account (per api). The control socket's
// expect-calls share marks of the session's own.
struct CommandContext {
    std::string lastReply;
    bool scenario = false;
    std::map<int, CallMarks> callsSeen;
    uint64_t logFrom = 1;  // the first line of output the next expect-log looks at
    ScenarioVariables variables;
};

// One run of the simulated router around one plug-in process, inside the sandbox: the router's
// services and model, the plug-in and its output, the control socket and an optional scenario.
// run() is called once on the main thread, with no other thread started yet.
class Session {
public:
    explicit Session(SessionOptions options);
    ~Session();

    // Returns the exit status: the plug-in's (128 + signal when killed by one), 130 when the
    // simulator was interrupted, or the scenario's (0 all steps passed, 1 a step failed).
    int run();

    // Runs one line of the command language (the control commands and the scenario steps);
    // true when it succeeded, with what it has to say in `output`.
    bool execute(const std::string& line, std::string& output, CommandContext& context);

private:
    void prepareFiles();
    void startRouter();
    void wrapHandler(RouterService& service);
    std::optional<Reply> applyFault(int api, const std::optional<Reply>& modelReply);
    void spawnPlugin();
    void readOutput(int fd, uint64_t start);
    // How the plug-in started last ended and when, with its last lines of output.
    std::string endReport(std::unique_lock<std::mutex>& lock);
    // What to look at when the plug-in started last failed before announcing its endpoint.
    std::string exitHint();
    bool pluginGone() const { return plugin_ == 0 && !restartPending_; }
    void reap();
    void terminatePlugin(bool restart);
    void killEverything();
    void shutdown();
    void requestStop(int status);
    void wake();
    void runScenario();

    bool waitForEndpoint(int& port, std::chrono::milliseconds timeout);
    bool callEndpoint(bool notify, int type, const std::string& text, std::string& output,
                      CommandContext& context);
    bool sleepFor(std::chrono::milliseconds duration);
    bool setFault(const std::vector<std::string>& words, std::string& output);
    bool setState(const std::string& path, const std::string& json, std::string& output);
    // Counts the calls that the scenario's expect-call where clauses hold from the start on.
    void countScenarioCalls();
    bool expectCall(const std::string& args, std::string& output, CommandContext& context);
    bool listCalls(const std::string& args, std::string& output);
    bool expectLog(const std::string& args, std::string& output, CommandContext& context);
    // The scenario's table on standard output, and its JUnit report when one is asked for.
    void reportScenario();

    SessionOptions options_;
    std::unique_ptr<EventLog> log_;
    SdkLines sdkLines_;
    std::unique_ptr<SubstituteRouter> router_;
    std::unique_ptr<RouterModel> model_;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<Scenario> scenario_;
    std::string pluginId_;
    std::string manifestToken_;  // a scenario's variables that hold it are shown as <token>
    int signalFd_ = -1;
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t plugin_ = 0;  // running plug-in process (its own process group), 0 none
    uint64_t spawns_ = 0;
    uint64_t endedStart_ = 0;               // the value of spawns_ when the plug-in last ended
    double endedAt_ = 0;                    // and when (seconds since the start)
    uint64_t outputClosedStart_ = 0;        // the last start whose output has ended
    std::deque<std::string> recentOutput_;  // the plug-in's last lines, labelled as the log does
    OutputHistory outputHistory_{kOutputHistoryLimit};
    int lastStatus_ = 0;
    bool restartPending_ = false;
    std::chrono::steady_clock::time_point killAt_{};  // SIGKILL the plug-in then, when set
    bool killArmed_ = false;
    bool stopping_ = false;
    bool stopRequested_ = false;
    int stopStatus_ = 0;
    bool scenarioDone_ = false;
    int scenarioStatus_ = 0;
    CallRecord calls_{kServiceJournalLimit};
    std::map<int, CallMarks> controlCallsSeen_;  // the control socket's expect-calls
    uint64_t announcesBefore_ = 0;  // calls kAnnounceApi had when the plug-in last started
    std::map<int, FaultCommand> faults_;
    std::list<std::thread> readers_;
    std::atomic<bool> readersStop_{false};
    std::thread scenarioThread_;
    std::thread watchThread_;
};

}  // namespace sim::cli

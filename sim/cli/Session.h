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
#include "sim/cli/OutputHistory.h"
#include "sim/cli/ScenarioVariables.h"
#include "sim/cli/SdkLines.h"
#include "sim/cli/StubTable.h"
#include "sim/cli/Supervisor.h"
#include "sim/cli/Verbs.h"

namespace sim {
class RouterModel;
struct SubstituteRouter;
}  // namespace sim

namespace sim::cli {

class ControlServer;
struct Scenario;

// How long a request or notify waits for the plug-in to announce and open its endpoint.
inline constexpr std::chrono::milliseconds kEndpointWait{10000};
// Bound of one call into the plug-in: longer than any call the plug-in may make to the router
// while it answers (a fault that never answers shows as the SDK's own failure), plus a margin.
inline constexpr std::chrono::milliseconds kCallTimeout{router::kLongestServiceCallDeadlineMs +
                                                        5000};
// The request with which a plug-in announces its endpoint (setPort).
inline constexpr int kAnnounceApi = router::detail::api::kAnnounce;
// Default bound of expect-call; expect-exit adds kTermGrace.
inline constexpr std::chrono::milliseconds kExpectWait{5000};
// How long the end of a run waits for its console to take the last lines and state.
inline constexpr std::chrono::milliseconds kConsoleDrain{2000};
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
    bool restartOnCrash = false;       // start the plug-in again when it crashes
    bool waitForDebugger = false;
    bool consoleFollows = false;  // a console follows the journal: it may take the last lines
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
    friend const std::vector<Verb>& verbTable();

    void prepareFiles();
    void startRouter();
    void wrapHandler(RouterService& service);
    void startSupervisor();
    void shutdown();
    void requestStop(int status);
    void wake();
    // The scenario runner (ScenarioRun.cpp): --scenario's, which ends the run, and the one the
    // control socket's `scenario` starts in the running session.
    void runScenario(std::shared_ptr<Scenario> scenario);
    void runControlScenario(std::shared_ptr<Scenario> scenario);
    CommandContext scenarioContext();
    // Runs the steps in order until one fails or the session stops; false when one failed.
    bool runSteps(Scenario& scenario, CommandContext& context);
    // The end of a scenario: its status kept, the log told.
    void finishScenario(const Scenario& scenario, bool failed);
    // The scenario running or run last as `state` shows it, "null" for none.
    std::string describeScenario();
    // The scenario's table on standard output, and its JUnit report when one is asked for.
    void reportScenario();
    void writeJUnit(const std::string& report);

    bool waitForEndpoint(int& port, std::chrono::milliseconds timeout);
    bool callEndpoint(bool notify, int type, const std::string& text, std::string& output,
                      CommandContext& context);
    bool sleepFor(std::chrono::milliseconds duration);
    bool writeStateMember(const std::string& path, const std::string& json, std::string& output);
    // What fault, reply, service and latency have set, as members of status; and all of it
    // cleared (fault clear, reset).
    void describeStubs(json_object* status);
    void clearStubs();
    // Counts the calls that the scenario's expect-call where clauses hold from the start on.
    void countScenarioCalls();

    // The verbs of the command language, one per row of verbTable().
    bool sendRequest(VerbCall& call);
    bool sendNotify(VerbCall& call);
    bool setStub(VerbCall& call);     // fault and reply
    bool setService(VerbCall& call);  // service and latency
    bool resetState(VerbCall& call);
    bool exportState(VerbCall& call);
    bool loadState(VerbCall& call);
    bool setState(VerbCall& call);
    bool terminatePlugin(VerbCall& call);
    bool restartPlugin(VerbCall& call);
    bool showStatus(VerbCall& call);
    bool stopSimulator(VerbCall& call);
    bool expectCall(VerbCall& call);
    bool listCalls(VerbCall& call);
    bool startScenario(VerbCall& call);
    // What the console follows (ConsoleCommands.cpp): the journal's last lines, the router state
    // with the plug-in process.
    bool showJournal(VerbCall& call);
    bool showState(VerbCall& call);
    bool expectReply(VerbCall& call);
    bool expectText(VerbCall& call);
    bool expectExit(VerbCall& call);
    bool waitStep(VerbCall& call);
    bool logLine(VerbCall& call);
    bool expectLog(VerbCall& call);
    bool captureValue(VerbCall& call);

    SessionOptions options_;
    std::unique_ptr<EventLog> log_;
    SdkLines sdkLines_;
    std::unique_ptr<SubstituteRouter> router_;
    std::unique_ptr<RouterModel> model_;
    std::unique_ptr<ControlServer> control_;
    // The scenario running or run last (its steps written under mutex_ while it runs).
    std::shared_ptr<Scenario> scenario_;
    std::string pluginId_;
    std::string manifestToken_;  // a scenario's variables that hold it are shown as <token>
    OutputHistory outputHistory_{kOutputHistoryLimit};
    std::unique_ptr<Supervisor> supervisor_;
    int signalFd_ = -1;
    int wakeFd_ = -1;

    // The session's own state. The supervisor never calls back with its own lock held, so this
    // may be held while asking it.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool stopRequested_ = false;
    int stopStatus_ = 0;
    // While it does, the plug-in's end does not end the run; nor an end it saw before it ended.
    bool scenarioRunning_ = false;
    double scenarioEndedAt_ = -1;  // when the last one ended, as the log tells time
    size_t scenarioStep_ = 0;      // the index of the step it runs
    std::string scenarioFailure_;  // once it failed: why, as the line on standard error says
    bool scenarioDone_ = false;
    int scenarioStatus_ = 0;
    CallRecord calls_{kServiceJournalLimit};
    std::map<int, CallMarks> controlCallsSeen_;  // the control socket's expect-calls
    StubTable stubs_;
    // Taken around starting, stopping and looking at the router's services (service, latency,
    // status, reset): a service's start() and stop() are not safe beside each other.
    std::mutex servicesMutex_;
    std::thread scenarioThread_;
};

}  // namespace sim::cli

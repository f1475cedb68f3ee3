#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/cli/SdkLines.h"

namespace sim::cli {

class EventLog;

// How long the plug-in has after SIGTERM before it is killed: the SDK's own grace and a margin.
inline constexpr std::chrono::milliseconds kTermGrace{5000};
// How many of the plug-in's last lines a step that fails because it ended shows.
inline constexpr size_t kRecentOutputLines = 20;
// With --restart-on-crash: the wait before the first restart after a crash, doubled for each
// crash that follows within kCrashLoopWindow of a start, up to kRestartDelayMost.
inline constexpr std::chrono::milliseconds kRestartDelay{250};
inline constexpr std::chrono::milliseconds kRestartDelayMost{8000};
inline constexpr std::chrono::milliseconds kCrashLoopWindow{10000};

struct SupervisorOptions {
    std::vector<std::string> command;  // the plug-in (or any command) and its arguments
    bool captureOutput = true;         // its output goes into the log (else: our stdout)
    bool waitForDebugger = false;
    bool watchBinary = false;     // restart it when its binary changes; a crash waits for that
    bool restartOnCrash = false;  // start it again when it crashes
};

// The plug-in's process: started in its own process group with its output read into the log,
// reaped, terminated, restarted (on request, when its binary changes, after a crash when asked
// to), and killed with everything it left behind at the end. Its state has a lock of its own;
// waits on it end when stop() is called.
class Supervisor {
public:
    // What the owner learns when the plug-in has ended and nothing starts it again: its exit
    // status (128 + the signal for a signal).
    using Ended = std::function<void(int exitStatus)>;
    // Wakes the owner's loop, which then calls tick() (a deadline came, a start is due).
    using Wake = std::function<void()>;
    // How many times the plug-in has announced its endpoint so far.
    using Announcements = std::function<uint64_t()>;
    // Each line of the plug-in's output after the log has it: as it came and as the log shows it.
    using OutputLine = std::function<void(const std::string& line, const LineKind& kind,
                                          const std::string& shown)>;

    Supervisor(SupervisorOptions options, EventLog& log, SdkLines& sdkLines, Ended ended, Wake wake,
               Announcements announcements);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    void onOutputLine(OutputLine observer);

    // Throws std::runtime_error when it cannot start it.
    void spawn();
    // Starts the binary watcher when asked for.
    void startWatching();
    // Collects every ended child (on SIGCHLD).
    void reap();
    // Kills the plug-in when its grace is over, starts it when a start is due; false when that
    // start failed.
    bool tick();
    // When tick() has something to do next, if anything.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline();
    // SIGTERM to its process group, SIGKILL after kTermGrace; with `restart`, started again once
    // it has ended. False when it is not running and no restart was asked for.
    bool terminate(bool restart);
    // Ends every wait and the watcher, then stops the plug-in and kills what it left behind;
    // `signalFd` is drained of SIGCHLD while waiting.
    void stop(int signalFd);

    // The process as it is now, times in seconds since the log was made.
    struct Snapshot {
        pid_t pid = 0;
        uint64_t starts = 0;
        double startedAt = 0;           // the start of the process started last
        std::optional<int> lastStatus;  // the wait status of the one that ended last, if any
        double endedAt = 0;             // and when it ended
    };
    Snapshot snapshot();
    // Gone: not running and no start pending.
    bool gone();
    uint64_t starts();
    // Waits until the process started last has ended; its wait status, or nothing when it did
    // not end in time or the supervisor stopped.
    std::optional<int> waitForEnd(std::chrono::milliseconds wait);
    // Waits for a start after the `after`-th; its pid, or nothing.
    std::optional<pid_t> waitForStart(uint64_t after, std::chrono::milliseconds wait);
    // How the plug-in started last ended and when, with its last lines of output.
    std::string endReport();

private:
    void readOutput(int fd, uint64_t start);
    void watch();
    // What to look at when the plug-in started last failed before announcing its endpoint.
    // `announced`: the announcements so far.
    std::string exitHint(uint64_t announced) const;
    bool crashed(int status) const;
    void killLeftovers(pid_t plugin);

    const SupervisorOptions options_;
    EventLog& log_;
    SdkLines& sdkLines_;
    const Ended ended_;
    const Wake wake_;
    const Announcements announcements_;
    OutputLine outputLine_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    pid_t plugin_ = 0;  // running plug-in process (its own process group), 0 none
    uint64_t spawns_ = 0;
    uint64_t endedStart_ = 0;               // the value of spawns_ when the plug-in last ended
    double endedAt_ = 0;                    // and when (seconds since the start)
    uint64_t outputClosedStart_ = 0;        // the last start whose output has ended
    std::deque<std::string> recentOutput_;  // the plug-in's last lines, labelled as the log does
    int lastStatus_ = 0;                    // meaningful once endedStart_ is not 0
    uint64_t announcesBefore_ = 0;          // announcements when the plug-in last started
    bool asked_ = false;                    // the end of the running process was asked for
    bool restartPending_ = false;
    std::optional<std::chrono::steady_clock::time_point> startAt_;  // a restart after a crash
    std::chrono::steady_clock::time_point startedAt_{};
    double startedTime_ = 0;  // startedAt_ as the log tells time
    std::chrono::milliseconds crashDelay_{kRestartDelay};
    bool startedAfterCrash_ = false;
    bool waitingForBuild_ = false;  // crashed under --watch: the next build starts it
    std::optional<std::chrono::steady_clock::time_point> killAt_;
    std::list<std::thread> readers_;
    std::atomic<bool> readersStop_{false};
    std::thread watchThread_;
};

}  // namespace sim::cli

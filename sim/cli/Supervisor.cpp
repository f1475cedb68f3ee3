/*
 * Runs the plug-in as a child process in a process group of its own, reads its output on a thread
 * per start, and decides what follows when it ends. The owner's loop drives it: reap() collects
 * ended children, tick() carries out kills and restarts that are due, and nextDeadline() tells how
 * long the loop may sleep. Other threads only leave requests under mutex_ and wake the loop, so
 * processes are restarted in tick() alone. Callbacks to the owner run without mutex_, and stop()
 * has to come before destruction.
 */
#include "sim/cli/Supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/cli/EventLog.h"
#include "sim/cli/Text.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The children of this process (orphans reparented to it as the subreaper included).
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        // Entries such as "self" or "meminfo" give 0 and are skipped; just the numbered ones are
        // processes.
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // A process may be gone between the listing and this read, so an unreadable one is passed
        // over.
        if (!std::getline(stat, line)) continue;
        // The name in parentheses may itself hold blanks and parentheses, so fields are counted
        // from the last ')': for `12 (a) b) S 7` the state is S and the parent 7.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == self) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The plug-in's output: a terminal of its own, so that its C library flushes line by line and
// the lines meet the exchanges in the log in the order they happened; a pipe where no terminal
// can be had. Returns the reading and the writing end.
void openOutput(bool capture, int (&output)[2]) {
    if (capture) {
        output[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (output[0] >= 0 && ::grantpt(output[0]) == 0 && ::unlockpt(output[0]) == 0) {
            output[1] = ::open(::ptsname(output[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        termios mode{};
        if (output[1] >= 0 && ::tcgetattr(output[1], &mode) == 0) {
            ::cfmakeraw(&mode);  // no echo, no "\r\n" for "\n"
            ::tcsetattr(output[1], TCSANOW, &mode);
        } else if (output[0] >= 0) {
            ::close(output[0]);
            output[0] = -1;
        }
    }
    // Also reached with capture off: spawn() then still has a reader to start, whose pipe closes
    // at the exec since nothing is duplicated from it.
    if (output[0] < 0 && ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

Supervisor::Supervisor(SupervisorOptions options, EventLog& log, SdkLines& sdkLines, Ended ended,
                       Wake wake, Announcements announcements)
    : options_(std::move(options)),
      log_(log),
      sdkLines_(sdkLines),
      ended_(std::move(ended)),
      wake_(std::move(wake)),
      announcements_(std::move(announcements)) {}

// Joins without asking the threads to end. watch() returns only once stop() has set stopping_, so
// a watcher still running here would block for good.
Supervisor::~Supervisor() {
    if (watchThread_.joinable()) watchThread_.join();
    for (std::thread& reader : readers_) reader.join();
}

// The reader threads use the observer without a lock, so it has to be set before the first
// spawn().
void Supervisor::onOutputLine(OutputLine observer) { outputLine_ = std::move(observer); }

void Supervisor::spawn() {
    int output[2] = {-1, -1};
    openOutput(options_.captureOutput, output);
    // execvp() wants writable strings, so argv points into this copy. Both are built before the
    // fork, which leaves the child little to do before its exec.
    std::vector<std::string> command = options_.command;
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    // Child and parent both call setpgid(), so the group exists whichever runs first and a later
    // kill(-pid) finds it.
    if (pid == 0) {
        ::setpgid(0, 0);
        // A signal mask survives exec. The simulator keeps signals blocked to read them from a
        // signalfd, and a plug-in inheriting that would not react to SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // The duplicates on 1 and 2 stay open across the exec while the close-on-exec originals
        // go. Standard input becomes /dev/null, so the plug-in does not read from the simulator's
        // terminal.
        if (options_.captureOutput) {
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
        }
        if (options_.waitForDebugger) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvp(argv[0], argv.data());
        // Reached only when the exec failed. The message goes to the plug-in's own output, and
        // status 127 ends the child without running the simulator's exit handlers.
        std::string message =
            std::string("qlrouter-sim: cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n";
        (void)!::write(2, message.data(), message.size());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(output[1]);
    if (options_.waitForDebugger) {
        // Stopped by the exec under PTRACE_TRACEME; detach with SIGSTOP so that it stays held at
        // its first instruction for a debugger to attach.
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
            ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(SIGSTOP));
            // gdb reports the SIGSTOP that holds it again on continue unless told to let it by.
            log_.info("plug-in pid " + std::to_string(pid) +
                      " is held before its first instruction: attach with gdb -p " +
                      std::to_string(pid) +
                      " -ex 'handle SIGSTOP nostop noprint nopass' -ex continue");
        }
    }
    // Asked before mutex_ is taken, as the callback takes the owner's lock. exitHint() later
    // compares against this count to see whether this start announced itself.
    const uint64_t announced = announcements_();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugin_ = pid;
        // Starts are numbered from 1. The reader gets the number of its start, so the end of its
        // output can be told from that of an earlier process.
        ++spawns_;
        announcesBefore_ = announced;
        startedAt_ = Clock::now();
        startedTime_ = log_.now();
        startAt_.reset();
        waitingForBuild_ = false;
        readers_.emplace_back(&Supervisor::readOutput, this, output[0], spawns_);
    }
    changed_.notify_all();
    std::string line;
    for (const std::string& word : options_.command) line += (line.empty() ? "" : " ") + word;
    log_.info("plug-in started: pid " + std::to_string(pid) + ": " + line);
}

void Supervisor::readOutput(int fd, uint64_t start) {
    auto line = [this](const std::string& text) {
        const LineKind kind = sdkLines_.classify(text);
        log_.app(text, kind);
        std::string shown = log_.shownAppLine(text, kind);
        {
            // Held for the short list only; the observer below runs without it and may ask the
            // supervisor things.
            std::lock_guard<std::mutex> lock(mutex_);
            recentOutput_.push_back(originName(kind.origin) + ("| " + shown));
            if (recentOutput_.size() > kRecentOutputLines) recentOutput_.pop_front();
        }
        if (outputLine_) outputLine_(text, kind, shown);
    };
    // Holds the unfinished line between reads: "ab\ncd" followed by "e\r\n" gives the lines "ab"
    // and "cde".
    std::string pending;
    char buffer[4096];
    for (;;) {
        // Once everything is killed, a writer that escaped (it cannot, as the subreaper, but a
        // pipe end passed elsewhere could) must not hold the shutdown: stop when idle.
        pollfd ready{fd, POLLIN, 0};
        // The stop flag is looked at only when nothing came for 200 ms, so output already waiting
        // is still read during a shutdown.
        if (::poll(&ready, 1, 200) == 0) {
            if (readersStop_) break;
            continue;
        }
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a terminal gives EIO once no process holds its other side
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            size_t length = end > 0 && pending[end - 1] == '\r' ? end - 1 : end;
            line(pending.substr(0, length));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) line(pending);
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The reader of an older start may finish after a newer one's; taking the larger number
        // keeps it from setting the mark back, for example from 2 to 1.
        outputClosedStart_ = std::max(outputClosedStart_, start);
    }
    changed_.notify_all();
}

bool Supervisor::crashed(int status) const {
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// Collects every child that has ended, without blocking, since one wake-up can stand for several
// ends. Only the plug-in's own end has consequences: a pending restart, a restart after a delay, a
// wait for the next build, or word to the owner.
void Supervisor::reap() {
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        const uint64_t announced = announcements_();  // before the lock: it takes the owner's
        std::string hint;
        std::string next;
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pid != plugin_) continue;  // an orphan of the plug-in's
            plugin_ = 0;
            endedStart_ = spawns_;
            endedAt_ = log_.now();
            lastStatus_ = status;
            killAt_.reset();
            hint = exitHint(announced);
            // terminate() sets asked_, so an end by its SIGTERM is not taken for a crash although
            // a signal caused it.
            const bool unasked = !asked_ && !stopping_;
            asked_ = false;
            if (restartPending_) {
                // started again by tick()
            } else if (unasked && crashed(status) && options_.restartOnCrash) {
                // Only a process that was itself started after a crash and fell again within the
                // window counts as a loop. The delays then run kRestartDelay, twice that, four
                // times that, up to kRestartDelayMost; a longer life brings back the first.
                const bool loop =
                    startedAfterCrash_ && Clock::now() - startedAt_ < kCrashLoopWindow;
                crashDelay_ = loop ? std::min(crashDelay_ * 2, kRestartDelayMost) : kRestartDelay;
                startAt_ = Clock::now() + crashDelay_;
                next = "it crashed: starting it again in " + std::to_string(crashDelay_.count()) +
                       " ms (--restart-on-crash)";
            } else if (unasked && crashed(status) && options_.watchBinary) {
                waitingForBuild_ = true;
                next = "it crashed: waiting for the next build of " + options_.command[0] +
                       " (--watch)";
            } else {
                tell = true;
            }
        }
        // Waiters, log and callbacks come after the lock is released: the owner may hold its own
        // lock while asking the supervisor, so calling it with mutex_ held could deadlock.
        changed_.notify_all();
        log_.info("plug-in " + statusText(status) + hint);
        if (!next.empty()) log_.info(next);
        if (tell) ended_(exitCode(status));
        wake_();
    }
}

// The caller holds mutex_. The hint is given only for a nonzero exit status with no announcement
// counted since this start.
std::string Supervisor::exitHint(uint64_t announced) const {
    // Not for a signal: a crash has causes of its own.
    if (!WIFEXITED(lastStatus_) || WEXITSTATUS(lastStatus_) == 0 || announced > announcesBefore_)
        return "";
    return "; it never announced its endpoint (request 608): startThrift() serves only once "
           "registPlugin() has registered the plug-in's object";
}

// Describes the last end with the output kept before it. It waits at most 500 ms for the reader of
// that start to finish, and reports what there is after that.
std::string Supervisor::endReport() {
    const uint64_t announced = announcements_();
    std::unique_lock<std::mutex> lock(mutex_);
    // Its last lines may still be on their way from the terminal.
    changed_.wait_for(lock, std::chrono::milliseconds(500),
                      [this] { return stopping_ || outputClosedStart_ >= endedStart_; });
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", endedAt_);
    std::string how = WIFSIGNALED(lastStatus_) ? "signal " + std::to_string(WTERMSIG(lastStatus_)) +
                                                     ", " + strsignal(WTERMSIG(lastStatus_))
                                               : "status " + std::to_string(exitCode(lastStatus_));
    std::string report = "plug-in exited (" + how + ") at " + when + " s" + exitHint(announced);
    if (!recentOutput_.empty()) {
        report += "; its last " + std::to_string(recentOutput_.size()) + " lines of output:";
        for (const std::string& line : recentOutput_) report += "\n  " + line;
    }
    return report;
}

// Asks for an end and, with `restart`, for a new start that tick() makes once the old process is
// reaped. False means nothing was running and no restart was wanted.
bool Supervisor::terminate(bool restart) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (plugin_ == 0 && !restart) return false;
        // A restart asked for earlier stays pending when a plain terminate follows.
        restartPending_ = restartPending_ || restart;
        if (plugin_ != 0) {
            asked_ = true;
            ::kill(-plugin_, SIGTERM);
            ::kill(plugin_, SIGCONT);  // held for a debugger, it could not act on SIGTERM
            killAt_ = Clock::now() + kTermGrace;
        }
    }
    wake_();
    return true;
}

// Does what is due now; false only when a start was due and failed. Decisions are made under the
// lock and carried out after it, because spawn() locks mutex_ itself.
bool Supervisor::tick() {
    bool killed = false;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        if (killAt_ && plugin_ != 0 && now >= *killAt_) {
            ::kill(-plugin_, SIGKILL);
            killAt_.reset();
            killed = true;
        }
        const bool due = startAt_ && now >= *startAt_;
        // A restart waits until reap() has cleared plugin_, so two plug-ins do not run side by
        // side.
        if (plugin_ == 0 && !stopping_ && (restartPending_ || due)) {
            // A start somebody asked for is not counted as one after a crash, so the next crash
            // begins with the shortest delay again.
            startedAfterCrash_ = due && !restartPending_;
            restartPending_ = false;
            startAt_.reset();
            start = true;
        }
    }
    if (killed) log_.info("the plug-in did not end within 5 s of SIGTERM: SIGKILL");
    if (!start) return true;
    try {
        spawn();
    } catch (const std::exception& error) {
        log_.info(std::string("cannot restart the plug-in: ") + error.what());
        return false;
    }
    return true;
}

// The earlier of the pending SIGKILL and the pending start, or nothing when neither is set and the
// loop needs no timeout.
std::optional<Clock::time_point> Supervisor::nextDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Clock::time_point> next = plugin_ != 0 ? killAt_ : std::nullopt;
    if (startAt_ && (!next || *startAt_ < *next)) next = startAt_;
    return next;
}

void Supervisor::startWatching() {
    if (options_.watchBinary) watchThread_ = std::thread(&Supervisor::watch, this);
}

void Supervisor::watch() {
    const std::string& binary = options_.command[0];
    struct stat seen {};
    // The binary as it is when the watch begins is the one to compare with. If it does not exist
    // yet, its first appearance counts as a change.
    bool known = ::stat(binary.c_str(), &seen) == 0;
    int stable = 0;
    struct stat last = seen;
    for (;;) {
        bool waiting;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Other notifications do not cut the 300 ms short, as the predicate looks at stopping_
            // alone.
            if (changed_.wait_for(lock, std::chrono::milliseconds(300),
                                  [this] { return stopping_; }))
                return;
            waiting = waitingForBuild_;
        }
        struct stat now {};
        // A build may remove the file before writing it again, so a missing binary just waits for
        // the next look.
        if (::stat(binary.c_str(), &now) != 0) continue;
        // The inode catches a new file renamed over the old one even when time and size agree.
        bool differs = !known || now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
                       now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec || now.st_size != seen.st_size ||
                       now.st_ino != seen.st_ino;
        bool settled = now.st_mtim.tv_nsec == last.st_mtim.tv_nsec &&
                       now.st_mtim.tv_sec == last.st_mtim.tv_sec && now.st_size == last.st_size;
        last = now;
        // Counts looks without a change since the one before. A file last seen changing at look 5
        // has 1 at look 6 and 2 at look 7, so the restart comes some 600 ms later and not on a
        // half-written binary.
        stable = settled ? stable + 1 : 0;
        if (differs && stable >= 2) {  // written and left alone for a moment
            // Taken over before the restart, so the same build does not trigger another.
            seen = now;
            known = true;
            log_.info(waiting ? "the plug-in's binary changed: starting it"
                              : "the plug-in's binary changed: restarting it");
            terminate(true);
        }
    }
}

// Ends everything in order: no more restarts, the watcher, the plug-in, its leftovers, then the
// readers. It reads `signalFd` and reaps by itself, so the owner's loop must not be doing so at
// the same time.
void Supervisor::stop(int signalFd) {
    pid_t plugin;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock before anything else: from here tick() starts nothing, reap() plans
        // no restart, and the waiting calls return.
        stopping_ = true;
        startAt_.reset();
        restartPending_ = false;
        // Kept aside because reap() zeroes plugin_, while killLeftovers() still needs the number
        // of the process group.
        plugin = plugin_;
    }
    changed_.notify_all();
    if (watchThread_.joinable()) watchThread_.join();
    // The plug-in first: SIGTERM to its process group, then SIGKILL once the grace is over.
    if (plugin != 0) {
        log_.info("stopping the plug-in (SIGTERM)");
        ::kill(-plugin, SIGTERM);
        ::kill(plugin, SIGCONT);
        auto deadline = Clock::now() + kTermGrace;
        for (;;) {
            reap();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (plugin_ == 0) break;
            }
            if (Clock::now() >= deadline) {
                log_.info("the plug-in did not end within 5 s: SIGKILL");
                ::kill(-plugin, SIGKILL);
                // SIGKILL is sent once; the far deadline keeps the loop from sending and logging
                // it every round while it waits for the end.
                deadline = Clock::now() + std::chrono::hours(1);
            }
            pollfd fd{signalFd, POLLIN, 0};
            // An arriving signal ends the 50 ms wait early. It is read and dropped, or the next
            // poll would return at once for the same one.
            if (::poll(&fd, 1, 50) > 0) {
                signalfd_siginfo info;
                (void)!::read(signalFd, &info, sizeof info);
            }
        }
    }
    // Comes before the readers are joined: with the writers dead, their reads run into the end of
    // the output.
    killLeftovers(plugin);
    readersStop_ = true;
    std::list<std::thread> readers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moved out so that they can be joined without mutex_, which each reader takes as it
        // finishes. The destructor then finds none left.
        readers.swap(readers_);
    }
    for (std::thread& reader : readers) reader.join();
}

void Supervisor::killLeftovers(pid_t plugin) {
    // Whatever the plug-in left: its group, and every process that ended up as our child.
    if (plugin != 0) ::kill(-plugin, SIGKILL);
    // Repeated because killing a process can hand its own children to this one. With 10 ms between
    // rounds it gives up after about three seconds.
    for (int round = 0; round < 300; ++round) {
        std::vector<pid_t> left = children();
        for (pid_t pid : left) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // An empty list alone is not enough, since /proc may be unreadable; waitpid() has to
        // confirm with ECHILD that no child remains.
        if (left.empty() && ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Supervisor::Snapshot Supervisor::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot now{plugin_, spawns_, startedTime_, std::nullopt, endedAt_};
    // Left empty until a first end. After a restart it still holds how the previous process ended.
    if (endedStart_ != 0) now.lastStatus = lastStatus_;
    return now;
}

// True when no process runs and no start is pending. Waiting for the next build counts as gone
// too.
bool Supervisor::gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugin_ == 0 && !restartPending_ && !startAt_;
}

// Read it before asking for a restart and give it to waitForStart() as `after`, so that a quick
// start is not missed.
uint64_t Supervisor::starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spawns_;
}

std::optional<int> Supervisor::waitForEnd(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The process started last: after a restart, not the one the restart ended.
    const uint64_t current = spawns_;
    // With two starts and only the first ended, 1 >= 2 fails and it waits. The check is repeated
    // afterwards because stopping_ also ends the wait, without an end to report.
    bool ended = changed_.wait_for(lock, wait, [&] {
        return stopping_ || endedStart_ >= current;
    }) && endedStart_ >= current;
    if (!ended) return std::nullopt;
    return lastStatus_;
}

std::optional<pid_t> Supervisor::waitForStart(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool started = changed_.wait_for(lock, wait, [&] { return stopping_ || spawns_ > after; }) &&
                   spawns_ > after;
    if (!started) return std::nullopt;
    // Gives 0 when the new process has already ended and been reaped by then.
    return plugin_;
}

}  // namespace sim::cli

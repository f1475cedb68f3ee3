// (7) Footprint: the stripped library, the resident memory of a plug-in process idle and after
// 100,000 requests, and the memory of a pending notification, each against a bare Thrift
// server process built from the same stubs and configuration; and what mapping libcurl at
// start-up costs a process (its start-up time and resident memory with libcurl preloaded).
#include "bench/footprint.h"

#include <fcntl.h>
#include <qlrouter/Constants.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/support/Environment.h"
#include "bench/support/Frames.h"
#include "bench/support/Report.h"

// Starts the plug-in and the bare server as child processes, puts the same load on each and reads
// their memory and thread counts from /proc. Each child is spawned, polled until its port accepts,
// measured and then ended before the next one starts, because runs of the same command reuse one
// port. Figures that could not be taken stay NAN or -1 or clear the ok flag, and the rows are
// added regardless. The start-up runs at the end repeat the spawning with and without libcurl
// preloaded.
extern char** environ;

namespace bench {

namespace {

const char* const kSection = "7 footprint (KB)";
constexpr int kPendingNotifications = 1000;

// One reading of a process. Fields stay zero when the process is gone or its status can't be read.
struct Status {
    long rssKb = 0;
    long vmKb = 0;
    long threads = 0;
};

// Reads the file word by word and takes the number after each known key; units and other entries
// pass through as unknown keys.
Status status(pid_t pid) {
    Status result;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value;
    while (in >> key) {
        if (key == "VmRSS:" && in >> value) result.rssKb = value;
        if (key == "VmSize:" && in >> value) result.vmKb = value;
        if (key == "Threads:" && in >> value) result.threads = value;
    }
    return result;
}

// Resident kilobytes by what is mapped: the SDK, Thrift, Boost, libevent, other libraries, the
// executable, and anonymous memory (heap, thread stacks, allocator arenas).
std::map<std::string, long> residentByOwner(pid_t pid) {
    std::map<std::string, long> owners;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    // Carries over from line to line: a mapping's header sets the owner, and the Rss line that
    // follows is added to it.
    std::string line, owner = "anonymous";
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Tells headers from attribute lines. A header starts with a hexadecimal address of at
        // most 16 digits, so its dash is at index 16 or before. The digit test alone isn't enough,
        // as "Anonymous:" also begins with a hexadecimal digit.
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode >> path;
            // Mappings without a file have no path or a bracketed one such as [heap] or [stack].
            if (path.empty() || path[0] == '[') {
                owner = "anonymous";
            } else if (path.find("libqlrouter") != std::string::npos) {
                owner = "libqlrouter.so";
            } else if (path.find("libthrift") != std::string::npos) {
                owner = "Thrift";
            } else if (path.find("libboost") != std::string::npos) {
                owner = "Boost";
            } else if (path.find("libevent") != std::string::npos) {
                owner = "libevent";
            } else if (path.find("libjson-c") != std::string::npos ||
                       path.find("libconfig") != std::string::npos) {
                // These tests must stay ahead of the general ".so" test below, which would
                // otherwise claim every library.
                owner = "json-c, libconfig";
            } else if (path.find("libstdc++") != std::string::npos ||
                       path.find("/libc.so") != std::string::npos ||
                       path.find("/libm.so") != std::string::npos ||
                       path.find("libgcc_s") != std::string::npos ||
                       path.find("/ld-linux") != std::string::npos) {
                owner = "C and C++ runtime";
            } else if (path.find(".so") != std::string::npos) {
                owner = "other libraries";
            } else {
                owner = "executable";
            }
        } else if (line.compare(0, 4, "Rss:") == 0) {
            // Adds up, since a library usually has several mappings with different permissions;
            // atol skips the blanks after the colon and stops at the unit.
            owners[owner] += std::atol(line.c_str() + 4);
        }
    }
    return owners;
}

// The environment of this process, with `extra` ("NAME=value") added when not empty.
std::vector<char*> environment(const std::string& extra) {
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
    if (!extra.empty()) env.push_back(const_cast<char*>(extra.c_str()));
    // posix_spawn finds the end of the array by this null pointer.
    env.push_back(nullptr);
    return env;
}

// Starts command[0], which must be a path because PATH isn't searched, and returns its process id
// or -1. The caller must pass the id to end, which also reaps the child.
pid_t spawn(const std::vector<std::string>& command, const std::string& extraEnv = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Silences the child's standard output and standard error, so that they don't mix with the
    // progress and the table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    std::vector<char*> env = environment(extraEnv);
    // posix_spawn returns an error number rather than setting errno, so anything but zero is a
    // failure.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks the process to stop, gives it 500 * 10 ms = 5 s and then kills it. On return it has been
// reaped, so the next run doesn't compete with it for the port.
void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Probes by connecting, for at least 5000 * 1 ms = 5 s. The pause between attempts also limits how
// finely start-up times can be told apart.
bool waitAccepting(uint16_t port) {
    for (int i = 0; i < 5000; ++i) {
        const int fd = connectTo(loopback(port));
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Start-up: the median time from spawning `command` to its endpoint accepting, over a few runs,
// and the resident memory of the last run once idle. `extraEnv` is added to its environment.
struct Startup {
    // NAN until all runs have succeeded, so that a partial series never passes for a median.
    double ms = NAN;
    double rssKb = NAN;
};

Startup startup(const std::vector<std::string>& command, uint16_t port,
                const std::string& extraEnv) {
    constexpr int kRuns = 15;
    std::vector<double> times;
    Startup result;
    for (int run = 0; run < kRuns; ++run) {
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = spawn(command, extraEnv);
        if (pid < 0) return result;
        const bool accepting = waitAccepting(port);
        // Taken before the idle pause and the shutdown, so neither counts as start-up time.
        const auto ready = std::chrono::steady_clock::now();
        // Only the last run pays for the 300 ms settling pause; the other runs serve the timing
        // alone.
        if (accepting && run + 1 == kRuns) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            result.rssKb = status(pid).rssKb;
        }
        end(pid);
        // The child has already been ended at this point, so leaving early doesn't leave a process
        // behind on the port.
        if (!accepting) return result;
        times.push_back(std::chrono::duration<double, std::milli>(ready - started).count());
    }
    std::sort(times.begin(), times.end());
    // With 15 runs this is index 7, the middle one, with seven faster and seven slower.
    result.ms = times[times.size() / 2];
    return result;
}

// `total` requests from 4 clients on connections of their own, a new connection every 100.
bool drive(uint16_t port, int total) {
    const std::string frame = requestFrame(kSmallRequest);
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            std::string reply;
            int fd = -1;
            for (int i = 0; i < total / 4 && !failed; ++i) {
                // True at i = 0 as well, which opens the first connection. For a total of 10,000
                // each client sends 2,500 requests over 25 connections.
                if (i % 100 == 0) {
                    if (fd >= 0) ::close(fd);
                    fd = connectTo(loopback(port));
                }
                if (fd < 0 || !writeAll(fd, frame) || !readFrame(fd, reply)) failed = true;
            }
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& client : clients) client.join();
    return !failed;
}

bool call(uint16_t port, const std::string& frame) {
    std::string reply;
    return rawCall(loopback(port), frame, reply);
}

// The process's malloc arenas, as it answers the request "arenas"; -1 when it does not.
int arenas(uint16_t port) {
    std::string reply;
    if (!rawCall(loopback(port), requestFrame("arenas"), reply)) return -1;
    const auto text = messageText(reply);
    return text && !text->empty() ? std::atoi(text->c_str()) : -1;
}

// Everything measured on one process. Fields may be partly filled when ok is false, which is why
// runFootprint adds a note in that case.
struct Figures {
    Status idle, warm, loaded;
    std::map<std::string, long> owners;
    double kbPerNotification = NAN, vmKbPerNotification = NAN, threadsPerNotification = NAN;
    int pendingArenas = -1;
    bool ok = false;
};

// Runs one process through its whole life; the order of steps is part of the measurement, since
// each reading includes what the earlier load has left in memory.
Figures measure(const std::vector<std::string>& command, uint16_t port) {
    Figures figures;
    const pid_t pid = spawn(command);
    if (pid < 0) return figures;
    if (!waitAccepting(port)) {
        end(pid);
        return figures;
    }
    // Lets start-up work settle, so that the idle figures don't catch the process still
    // initialising.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    figures.idle = status(pid);
    figures.owners = residentByOwner(pid);
    // Warm-up: memory that is allocated once and kept shows up here, so that growth between warm
    // and loaded points to a cost that continues with the number of requests.
    bool ok = drive(port, 10000);
    figures.warm = status(pid);
    // Together with the warm-up this makes 100,000 requests.
    ok = ok && drive(port, 90000);
    figures.loaded = status(pid);

    // Pending notifications: each running one holds its thread until the release, the rest wait
    // in the queue.
    const Status before = status(pid);
    // The number of extra threads to expect: with fewer pool threads than notifications, the pool
    // size; otherwise one for each notification.
    const long holding = std::min(kPendingNotifications, router::kNotificationThreads);
    const int fd = connectTo(loopback(port));
    const std::string notify = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
    std::string reply;
    // Stops at the first failure, and sends nothing at all if the load before it has failed.
    for (int i = 0; i < kPendingNotifications && ok; ++i)
        ok = writeAll(fd, notify) && readFrame(fd, reply);
    ::close(fd);
    Status pending = status(pid);
    // Waits for up to 5 s until the expected threads exist, as a reply may come before its
    // notification has a thread.
    for (int i = 0; i < 500 && pending.threads < before.threads + holding; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pending = status(pid);
    }
    // Lets threads that have just appeared touch their stacks and heaps before the reading that
    // counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pending = status(pid);
    // Spreads the whole growth over all notifications, queued or running: 500 KB more for 1,000 of
    // them gives 0.5 KB each.
    figures.kbPerNotification = double(pending.rssKb - before.rssKb) / kPendingNotifications;
    figures.vmKbPerNotification = double(pending.vmKb - before.vmKb) / kPendingNotifications;
    figures.threadsPerNotification =
        double(pending.threads - before.threads) / kPendingNotifications;
    // Must be asked before the release, while the notifications are still pending.
    figures.pendingArenas = arenas(port);
    ok = ok && call(port, requestFrame("release"));
    end(pid);
    figures.ok = ok;
    return figures;
}

// Size of `path` once stripped of symbols and debugging sections, in KB.
double strippedKb(const std::string& path) {
    const std::string copy = "/tmp/qlrouter-bench-stripped.so";
    const std::string command = "objcopy --strip-all '" + path + "' " + copy;
    struct stat info;
    if (std::system(command.c_str()) != 0 || ::stat(copy.c_str(), &info) != 0) return NAN;
    ::unlink(copy.c_str());
    return info.st_size / 1024.0;
}

// The file of the first library mapped into this process whose name contains `name`.
std::string mappedLibrary(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(name, slash) != std::string::npos)
            return line.substr(slash);
    }
    return std::string();
}

}  // namespace

void runFootprint(const std::string& plugin, const std::string& bare, const std::string& library) {
    // Finds Thrift through this program's own mappings, so the size is that of the library it runs
    // with.
    const std::string thrift = mappedLibrary("libthrift-");
    measured(kSection, "libqlrouter.so, stripped", strippedKb(library), "libthrift, stripped",
             strippedKb(thrift), "KB");

    const Figures sdk = measure({plugin}, kSdkEndpointPort);
    constexpr uint16_t kBarePort = 10600;
    // The port is given to the process as its argument and again to measure; the two must agree,
    // or the wait for accepting runs out.
    const Figures base = measure({bare, std::to_string(kBarePort)}, kBarePort);
    if (!sdk.ok || !base.ok) note(kSection, "a footprint run failed; its figures are incomplete");

    measured(kSection, "RSS idle, example plug-in", sdk.idle.rssKb, "bare Thrift server process",
             base.idle.rssKb, "KB");
    for (const char* owner : {"libqlrouter.so", "Thrift", "Boost", "libevent", "json-c, libconfig",
                              "C and C++ runtime", "other libraries", "executable", "anonymous"}) {
        auto of = [owner](const Figures& f) {
            // An owner without mappings in one of the processes counts as 0 KB, so that every row
            // has both figures.
            auto found = f.owners.find(owner);
            return found == f.owners.end() ? 0.0 : double(found->second);
        };
        measured(kSection, std::string("  of which ") + owner, of(sdk), "  bare server's", of(base),
                 "KB");
    }
    // Here the second figure is the same process after 10,000 requests, not the bare server, so
    // the row shows growth over the last 90,000.
    measured(kSection, "RSS after 100,000 requests, plug-in", sdk.loaded.rssKb,
             "plug-in after 10,000 (growth)", sdk.warm.rssKb, "KB", {1.02});
    measured(kSection, "RSS after 100,000 requests, bare", base.loaded.rssKb,
             "bare after 10,000 (growth)", base.warm.rssKb, "KB", {1.02});
    measured(kSection, "RSS after 100,000 requests, plug-in", sdk.loaded.rssKb,
             "bare after 100,000", base.loaded.rssKb, "KB");
    measured(kSection, "RSS per pending notification", sdk.kbPerNotification,
             "bare: a waiting thread per notify", base.kbPerNotification, "KB");
    measured(kSection, "  virtual memory per pending notification", sdk.vmKbPerNotification,
             "  bare", base.vmKbPerNotification, "KB");
    measured(kSection, "  threads per pending notification", sdk.threadsPerNotification, "  bare",
             base.threadsPerNotification, "");
    // Every thread that allocates may take an arena of its own: the notification threads, the
    // endpoint's workers and its I/O thread, and the main thread's.
    const int threadsThatMayAllocate = router::kNotificationThreads + router::kEndpointWorkers + 2;
    measured(kSection, "malloc arenas, 1,000 notifications pending", sdk.pendingArenas,
             "notification threads + server threads", threadsThatMayAllocate, "", {1.0});
    measured(kSection, "  bare server's", base.pendingArenas,
             "notification threads + server threads", threadsThatMayAllocate, "");

    // libcurl mapped from the start (as a DT_NEEDED entry maps it), against the process as built.
    const std::string preloaded = "LD_PRELOAD=libcurl.so.4";
    // Four series of 15 runs, each process with and without the preload, so that the cost of
    // mapping libcurl can be read apart from what the SDK adds.
    const Startup plain = startup({plugin}, kSdkEndpointPort, "");
    const Startup curl = startup({plugin}, kSdkEndpointPort, preloaded);
    const Startup barePlain = startup({bare, std::to_string(kBarePort)}, kBarePort, "");
    const Startup bareCurl = startup({bare, std::to_string(kBarePort)}, kBarePort, preloaded);
    measured(kSection, "start-up to accepting, plug-in + libcurl preloaded (ms)", curl.ms,
             "plug-in as built", plain.ms, "");
    measured(kSection, "RSS idle, plug-in + libcurl preloaded", curl.rssKb, "plug-in as built",
             plain.rssKb, "KB");
    measured(kSection, "start-up to accepting, bare + libcurl preloaded (ms)", bareCurl.ms,
             "bare Thrift server", barePlain.ms, "");
    measured(kSection, "RSS idle, bare + libcurl preloaded", bareCurl.rssKb, "bare Thrift server",
             barePlain.rssKb, "KB");
}

}  // namespace bench

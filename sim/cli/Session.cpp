#include "sim/cli/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <qlrouter/Constants.h>
#include <qlrouter/detail/Json.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <libconfig.h++>
#include <sstream>
#include <stdexcept>

#include "sim/SubstituteRouter.h"
#include "sim/cli/ApiNames.h"
#include "sim/cli/Control.h"
#include "sim/cli/PluginCall.h"
#include "sim/cli/Scenario.h"
#include "sim/model/RouterModel.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;
using router::detail::JsonPtr;
using router::detail::parseJson;

// How long the plug-in has after SIGTERM before it is killed: the SDK's own grace and a margin.
constexpr std::chrono::milliseconds kTermGrace{5000};
// How long a request or notify waits for the plug-in to announce and open its endpoint.
constexpr std::chrono::milliseconds kEndpointWait{10000};
// Bound of one call into the plug-in, as the router's services would have it.
constexpr std::chrono::milliseconds kCallTimeout{10000};
// Default bound of expect-call and expect-exit.
constexpr std::chrono::milliseconds kExpectWait{5000};
// Calls and web requests the services keep in memory.
constexpr size_t kServiceJournalLimit = 1000;

std::string faultName(sim::Fault fault) {
    switch (fault) {
        case sim::Fault::None:
            return "ok";
        case sim::Fault::CloseWithoutReply:
            return "fault: closed without reply";
        case sim::Fault::NeverAnswer:
            return "fault: never answered";
        case sim::Fault::CloseMidReply:
            return "fault: closed mid-reply";
        case sim::Fault::GarbageFrame:
            return "fault: garbage frame";
        case sim::Fault::ThriftException:
            return "fault: Thrift exception";
        case sim::Fault::MissingResult:
            return "fault: reply without result";
        case sim::Fault::RawFrame:
            return "fault: raw frame";
    }
    return "fault";
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "ended";
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// Splits off the first word: returns it and leaves the rest (trimmed) in `rest`.
std::string firstWord(const std::string& text, std::string& rest) {
    std::string clean = trim(text);
    size_t end = clean.find_first_of(" \t");
    if (end == std::string::npos) {
        rest.clear();
        return clean;
    }
    rest = trim(clean.substr(end));
    return clean.substr(0, end);
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// "250ms", "2s", "1.5s".
bool parseDuration(const std::string& text, std::chrono::milliseconds& duration) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || value < 0 || value > 86400000) return false;
    std::string unit(end);
    if (unit == "ms") {
        duration = std::chrono::milliseconds(static_cast<long>(value));
    } else if (unit == "s") {
        duration = std::chrono::milliseconds(static_cast<long>(value * 1000));
    } else {
        return false;
    }
    return true;
}

bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < -2147483647L || parsed > 2147483647L) return false;
    value = static_cast<int>(parsed);
    return true;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void makeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string prefix = path.substr(0, at);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
                throw std::runtime_error("cannot create " + prefix + ": " + std::strerror(errno));
            }
        }
    }
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Small files with the right leading bytes, so that anything looking at them sees the kind.
struct Sample {
    const char* path;
    std::string bytes;
};
std::vector<Sample> samples() {
    using namespace std::string_literals;
    return {
        {"photos/beach.jpg",
         "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"s},
        {"photos/garden.png",
         "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"s},
        {"videos/holiday.mp4",
         "\x00\x00\x00\x18"
         "ftypmp42\x00\x00\x00\x00mp42isom"s},
        {"music/song.mp3", "ID3\x03\x00\x00\x00\x00\x00\x00\xff\xfb\x90\x00"s},
        {"documents/readme.txt", "A file that is neither image, video nor audio.\n"s},
    };
}

// The children of this process (orphans reparented to it as the subreaper included).
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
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

json_object* jsonText(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Session::~Session() {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Session::prepareFiles() {
    std::string manifest = readWhole(options_.manifestPath);
    libconfig::Config config;
    try {
        config.readString(manifest);
    } catch (const libconfig::ParseException& error) {
        throw std::runtime_error("the manifest " + options_.manifestPath +
                                 " is not libconfig text (line " + std::to_string(error.getLine()) +
                                 ": " + error.getError() + ")");
    }
    std::string token;
    config.lookupValue("plugin_id", pluginId_);
    config.lookupValue("sdk_token", token);
    log_->addSecret(token);
    if (pluginId_.empty()) log_->note("the manifest names no plugin_id");

    char real[PATH_MAX];
    bool same = ::realpath(options_.manifestPath.c_str(), real) != nullptr &&
                std::string(real) == router::kManifestPath;
    if (!same) writeWhole(router::kManifestPath, manifest);

    std::string data = router::kServiceStorageRoot;
    makeDirectories(data.substr(0, data.size() - 1));
    if (!pluginId_.empty()) makeDirectories(std::string(router::kAppDataRoot) + pluginId_);
    if (options_.seedMedia) {
        int written = 0;
        for (const Sample& sample : samples()) {
            std::string path = data + sample.path;
            if (exists(path)) continue;
            makeDirectories(path.substr(0, path.rfind('/')));
            writeWhole(path, sample.bytes);
            ++written;
        }
        if (written > 0)
            log_->info("seeded " + data + " with " + std::to_string(written) + " sample files");
    }
}

void Session::startRouter() {
    router_ = std::make_unique<SubstituteRouter>();
    model_ = std::make_unique<RouterModel>(options_.configPath);
    model_->onNote([this](const std::string& note) { log_->note(note); });
    if (!options_.loadStatePath.empty()) {
        model_->importState(readWhole(options_.loadStatePath));
        log_->info("router state loaded from " + options_.loadStatePath);
    }
    model_->attach(*router_);
    for (RouterService* service : {&router_->pluginCenter, &router_->dataCenter}) {
        wrapHandler(*service);
        service->limitJournal(kServiceJournalLimit);
        std::string peer = service->name();
        service->observe([this, peer](const Call& call, const Reply& reply,
                                      std::chrono::microseconds elapsed) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++callCounts_[call.api];
            }
            changed_.notify_all();
            Exchange exchange;
            exchange.peer = peer;
            exchange.method = call.method;
            exchange.api = call.api;
            if (call.method == "notify") exchange.type = call.type;
            JsonPtr request = parseJson(call.parameter);
            int announceType = -1;
            if (json_object* type = router::detail::member(request.get(), "type")) {
                announceType = json_object_get_int(type);
            }
            exchange.name = apiName(call.api, announceType);
            if (call.api == 615) {
                json_object* command = router::detail::member(request.get(), "command");
                if (json_object_is_type(command, json_type_string)) {
                    std::string line = json_object_get_string(command);
                    std::string word = line.substr(0, line.find(' '));
                    exchange.name += " " + word.substr(word.rfind('/') + 1);
                }
            }
            exchange.request = call.parameter;
            bool answered = reply.fault == sim::Fault::None || reply.fault == sim::Fault::RawFrame;
            exchange.reply = answered ? reply.text : "";
            if (reply.fault == sim::Fault::ThriftException) exchange.reply = reply.text;
            exchange.outcome = faultName(reply.fault);
            exchange.elapsed = elapsed;
            log_->exchange(exchange);
        });
    }
    router_->web.limitJournal(kServiceJournalLimit);
    router_->web.observe([this](const WebExchange& request, const WebReply& reply,
                                std::chrono::microseconds elapsed) {
        Exchange exchange;
        exchange.peer = "web";
        exchange.method = request.method;
        exchange.name = request.path;
        exchange.request = request.path;
        if (!request.query.empty()) exchange.request += "?" + request.query;
        if (!request.body.empty()) exchange.request += " " + request.body;
        exchange.reply = reply.body;
        exchange.outcome = reply.status / 100 == 2 ? "ok" : "HTTP " + std::to_string(reply.status);
        exchange.elapsed = elapsed;
        log_->exchange(exchange);
    });
    router_->start();
    log_->info("PluginCenter on 9091, DataCenter on 9090, web API on 80");
}

void Session::wrapHandler(RouterService& service) {
    RouterService::Handler inner = service.handler();
    service.handle([this, inner](const Call& call) -> std::optional<Reply> {
        std::optional<Fault> fault;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = faults_.find(call.api);
            if (found != faults_.end()) fault = found->second;
        }
        if (!fault) return inner ? inner(call) : std::nullopt;
        if (fault->code) return Reply{fault->text};
        if (fault->kind != sim::Fault::None) return Reply{fault->text, fault->kind};
        std::optional<Reply> reply = inner ? inner(call) : std::nullopt;
        if (!reply) reply = Reply{"{\"code\":0}"};
        reply->delay = fault->delay;
        return reply;
    });
}

void Session::spawnPlugin() {
    // A terminal of its own, so that the plug-in's C library flushes its output line by line and
    // the lines meet the exchanges in the log in the order they happened; a pipe where no
    // terminal can be had.
    int output[2] = {-1, -1};
    if (options_.captureOutput) {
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
    if (output[0] < 0 && ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (std::string& word : options_.command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (options_.captureOutput) {
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
        }
        if (options_.waitForDebugger) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvp(argv[0], argv.data());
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
            log_->info("plug-in pid " + std::to_string(pid) +
                       " is held before its first instruction: attach with gdb -p " +
                       std::to_string(pid) + ", then continue");
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugin_ = pid;
        ++spawns_;
        readers_.emplace_back(&Session::readOutput, this, output[0]);
    }
    changed_.notify_all();
    std::string line;
    for (const std::string& word : options_.command) line += (line.empty() ? "" : " ") + word;
    log_->info("plug-in started: pid " + std::to_string(pid) + ": " + line);
}

void Session::readOutput(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        // Once everything is killed, a writer that escaped (it cannot, as the subreaper, but a
        // pipe end passed elsewhere could) must not hold the shutdown: stop when idle.
        pollfd ready{fd, POLLIN, 0};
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
            log_->app(pending.substr(0, length));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) log_->app(pending);
    ::close(fd);
}

void Session::reap() {
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pid != plugin_) continue;  // an orphan of the plug-in's
            plugin_ = 0;
            ++exits_;
            lastStatus_ = status;
            killArmed_ = false;
            stop = !restartPending_ && !scenario_;
        }
        changed_.notify_all();
        log_->info("plug-in " + statusText(status));
        if (stop) requestStop(exitCode(status));
    }
}

void Session::terminatePlugin(bool restart) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        restartPending_ = restartPending_ || restart;
        if (plugin_ != 0) {
            ::kill(-plugin_, SIGTERM);
            ::kill(plugin_, SIGCONT);  // held for a debugger, it could not act on SIGTERM
            killAt_ = Clock::now() + kTermGrace;
            killArmed_ = true;
        }
    }
    wake();
}

void Session::requestStop(int status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopRequested_) {
            stopRequested_ = true;
            stopStatus_ = status;
        }
    }
    wake();
}

void Session::wake() {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void Session::killEverything() {
    // The plug-in first: SIGTERM to its process group, then SIGKILL once the grace is over.
    pid_t plugin;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugin = plugin_;
    }
    if (plugin != 0) {
        log_->info("stopping the plug-in (SIGTERM)");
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
                log_->info("the plug-in did not end within 5 s: SIGKILL");
                ::kill(-plugin, SIGKILL);
                deadline = Clock::now() + std::chrono::hours(1);
            }
            pollfd fd{signalFd_, POLLIN, 0};
            if (::poll(&fd, 1, 50) > 0) {
                signalfd_siginfo info;
                (void)!::read(signalFd_, &info, sizeof info);
            }
        }
    }
    // Whatever the plug-in left: its group, and every process that ended up as our child.
    if (plugin != 0) ::kill(-plugin, SIGKILL);
    for (int round = 0; round < 300; ++round) {
        std::vector<pid_t> left = children();
        for (pid_t pid : left) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (left.empty() && ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Session::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    killEverything();
    if (scenarioThread_.joinable()) scenarioThread_.join();
    if (watchThread_.joinable()) watchThread_.join();
    if (control_) control_->stop();
    if (router_) router_->stop();
    if (model_ && !options_.stateDir.empty()) {
        std::string path = options_.stateDir + "/router-state.json";
        try {
            model_->exportStateTo(path);
            log_->info("router state saved to " + path);
        } catch (const std::exception& error) {
            log_->info(std::string("cannot save the router state: ") + error.what());
        }
    }
    readersStop_ = true;
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
}

int Session::run() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &handled, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    int lifeline = -1;
    if (const char* fd = std::getenv("QLROUTER_SIM_LIFELINE")) {
        lifeline = std::atoi(fd);
        ::fcntl(lifeline, F_SETFD, FD_CLOEXEC);
        ::unsetenv("QLROUTER_SIM_LIFELINE");
    }

    EventLog::Options logOptions;
    logOptions.live = options_.live;
    logOptions.journalPath = options_.journalPath;
    logOptions.journalMaxBytes = options_.journalMaxBytes;
    try {
        log_ = std::make_unique<EventLog>(logOptions);
        if (!options_.scenarioPath.empty()) {
            scenario_ = std::make_unique<Scenario>(loadScenario(options_.scenarioPath));
        }
        prepareFiles();
        startRouter();
        control_ = std::make_unique<ControlServer>(
            options_.socketPath, [this](const std::string& line, std::string& output) {
                CommandContext context;
                log_->info("control: " + line);
                return execute(line, output, context);
            });
        control_->start();
        log_->info("control socket " + options_.socketPath);
        spawnPlugin();
    } catch (const std::exception& error) {
        std::cerr << "qlrouter-sim: " << error.what() << std::endl;
        shutdown();
        return 2;
    }
    if (scenario_) scenarioThread_ = std::thread(&Session::runScenario, this);
    if (options_.watchBinary) {
        watchThread_ = std::thread([this] {
            std::string binary = options_.command[0];
            struct stat seen {};
            bool known = ::stat(binary.c_str(), &seen) == 0;
            int stable = 0;
            struct stat last = seen;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (changed_.wait_for(lock, std::chrono::milliseconds(300),
                                          [this] { return stopping_; }))
                        return;
                }
                struct stat now {};
                if (::stat(binary.c_str(), &now) != 0) continue;
                bool differs = !known || now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
                               now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec ||
                               now.st_size != seen.st_size || now.st_ino != seen.st_ino;
                bool settled = now.st_mtim.tv_nsec == last.st_mtim.tv_nsec &&
                               now.st_mtim.tv_sec == last.st_mtim.tv_sec &&
                               now.st_size == last.st_size;
                last = now;
                stable = settled ? stable + 1 : 0;
                if (differs && stable >= 2) {  // written and left alone for a moment
                    seen = now;
                    known = true;
                    log_->info("the plug-in's binary changed: restarting it");
                    terminatePlugin(true);
                }
            }
        });
    }

    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (killArmed_) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(killAt_ - Clock::now());
                timeout = static_cast<int>(std::max<long>(0, left.count()));
            }
        }
        pollfd fds[3] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lifeline, POLLIN, 0}};
        int ready = ::poll(fds, lifeline >= 0 ? 3 : 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (::read(signalFd_, &info, sizeof info) == sizeof info) {
                int signal = static_cast<int>(info.ssi_signo);
                if (signal == SIGCHLD) {
                    reap();
                } else {
                    log_->info(std::string("interrupted (") + strsignal(signal) + "): stopping");
                    requestStop(128 + signal);
                }
            }
            reap();  // SIGCHLD signals merge: look for every ended child each time
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (lifeline >= 0 && fds[2].revents != 0) {
            log_->info("interrupted: stopping");
            requestStop(130);
            lifeline = -1;
        }
        bool spawn = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (killArmed_ && plugin_ != 0 && Clock::now() >= killAt_) {
                ::kill(-plugin_, SIGKILL);
                killArmed_ = false;
                log_->info("the plug-in did not end within 5 s of SIGTERM: SIGKILL");
            }
            if (stopRequested_) break;
            if (restartPending_ && plugin_ == 0) {
                restartPending_ = false;
                spawn = true;
            }
        }
        if (spawn) {
            try {
                spawnPlugin();
            } catch (const std::exception& error) {
                log_->info(std::string("cannot restart the plug-in: ") + error.what());
                requestStop(2);
            }
        }
    }
    shutdown();
    int status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status = stopStatus_;
        if (scenario_ && scenarioDone_) status = scenarioStatus_;
    }
    if (scenario_) {
        std::string table = summaryTable(*scenario_);
        std::cout << table << std::flush;
    }
    return status;
}

void Session::runScenario() {
    CommandContext context;
    bool failed = false;
    for (ScenarioStep& step : scenario_->steps) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || stopRequested_) break;
        }
        log_->info("step " + std::to_string(step.line) + ": " + step.text);
        std::string output;
        bool ok = false;
        try {
            ok = execute(step.text, output, context);
        } catch (const std::exception& error) {
            output = error.what();
        }
        step.result = ok ? "ok" : "FAILED";
        step.detail = output;
        if (!ok) {
            std::string line = "qlrouter-sim: scenario FAILED at " + scenario_->path + ":" +
                               std::to_string(step.line) + ": " + step.text + ": " + output;
            log_->info(line);
            std::cerr << line << std::endl;
            failed = true;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Interrupted before the end: the steps left are not a pass.
        bool complete = true;
        for (const ScenarioStep& step : scenario_->steps)
            complete = complete && step.result == "ok";
        scenarioStatus_ = failed || !complete ? 1 : 0;
        scenarioDone_ = true;
    }
    log_->info(failed ? "scenario failed" : "scenario done");
    requestStop(failed ? 1 : 0);
}

bool Session::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

bool Session::waitForEndpoint(int& port, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            if (plugin_ == 0 && !restartPending_) return false;
        }
        port = model_->announcedPort();
        if (port > 0) return true;
        if (Clock::now() >= deadline || !sleepFor(std::chrono::milliseconds(50))) return false;
    }
}

bool Session::callEndpoint(bool notify, int type, const std::string& text, std::string& output,
                           CommandContext& context) {
    int port = 0;
    if (!waitForEndpoint(port, kEndpointWait)) {
        std::lock_guard<std::mutex> lock(mutex_);
        output = plugin_ == 0 ? "the plug-in is not running (" + statusText(lastStatus_) + ")"
                              : "the plug-in announced no endpoint within 10 s";
        return false;
    }
    auto deadline = Clock::now() + kEndpointWait;
    PluginAnswer answer;
    for (;;) {
        answer = notify ? callPluginNotify(port, type, text, kCallTimeout)
                        : callPluginRequest(port, text, kCallTimeout);
        if (answer.ok || !answer.refused || Clock::now() >= deadline) break;
        // The endpoint is not up yet (a restart, or between announcing and serving).
        if (!sleepFor(std::chrono::milliseconds(100)) || !waitForEndpoint(port, kEndpointWait))
            break;
    }
    Exchange exchange;
    exchange.fromApp = false;
    exchange.peer = "plug-in:" + std::to_string(port);
    exchange.method = notify ? "notify" : "request";
    if (notify) {
        exchange.type = type;
        exchange.name = notifyName(type);
    } else {
        JsonPtr request = parseJson(text);
        json_object* api = router::detail::member(request.get(), "api");
        if (json_object_is_type(api, json_type_int)) exchange.api = json_object_get_int(api);
        exchange.name = "onRequest";
    }
    exchange.request = text;
    exchange.reply = answer.reply;
    exchange.outcome = answer.ok ? "ok" : "error: " + answer.error;
    exchange.elapsed = answer.elapsed;
    log_->exchange(exchange);
    if (!answer.ok) {
        output = "call to the plug-in on port " + std::to_string(port) + " failed: " + answer.error;
        return false;
    }
    context.lastReply = answer.reply;
    output = answer.reply;
    return true;
}

bool Session::setFault(const std::vector<std::string>& args, std::string& output) {
    if (args.size() == 1 && args[0] == "clear") {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
        output = "every fault cleared";
        return true;
    }
    int api = 0;
    if (args.size() < 2 || !parseInt(args[0], api)) {
        output =
            "usage: fault API refuse|never|garbage|midreply|noresult|exception [TEXT]|"
            "delay DURATION|code N|clear";
        return false;
    }
    const std::string& kind = args[1];
    Fault fault;
    if (kind == "clear") {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.erase(api);
        output = "api " + args[0] + ": fault cleared";
        return true;
    } else if (kind == "refuse") {
        fault.kind = sim::Fault::CloseWithoutReply;
    } else if (kind == "never") {
        fault.kind = sim::Fault::NeverAnswer;
    } else if (kind == "garbage") {
        fault.kind = sim::Fault::GarbageFrame;
    } else if (kind == "midreply") {
        fault.kind = sim::Fault::CloseMidReply;
        fault.text = "{\"code\":0}";
    } else if (kind == "noresult") {
        fault.kind = sim::Fault::MissingResult;
    } else if (kind == "exception") {
        fault.kind = sim::Fault::ThriftException;
        fault.text = "injected fault";
        if (args.size() > 2) {
            fault.text.clear();
            for (size_t i = 2; i < args.size(); ++i) fault.text += (i > 2 ? " " : "") + args[i];
        }
    } else if (kind == "delay" && args.size() == 3 && parseDuration(args[2], fault.delay)) {
    } else if (kind == "code" && args.size() == 3) {
        int code = 0;
        if (!parseInt(args[2], code)) {
            output = "code needs an integer";
            return false;
        }
        fault.code = true;
        fault.text = "{\"code\":" + std::to_string(code) + "}";
    } else {
        output = "unknown fault '" + kind + "'";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_[api] = fault;
    }
    std::string rest;
    for (size_t i = 1; i < args.size(); ++i) rest += " " + args[i];
    output = "api " + args[0] + ":" + rest;
    return true;
}

bool Session::setState(const std::string& path, const std::string& json, std::string& output) {
    JsonPtr state = parseJson(model_->exportState());
    if (!json_object_is_type(state.get(), json_type_object)) {
        output = "the router state is no JSON object";
        return false;
    }
    json_object* value = json_tokener_parse(json.c_str());
    if (value == nullptr && json != "null") value = jsonText(json);  // a bare word is a text
    json_object* at = state.get();
    std::string rest = path;
    for (;;) {
        size_t dot = rest.find('.');
        std::string key = rest.substr(0, dot);
        if (key.empty()) {
            json_object_put(value);
            output = "bad state path '" + path + "'";
            return false;
        }
        if (dot == std::string::npos) {
            json_object_object_add(at, key.c_str(), value);  // takes `value`
            break;
        }
        json_object* next = router::detail::member(at, key.c_str());
        if (!json_object_is_type(next, json_type_object)) {
            next = json_object_new_object();
            json_object_object_add(at, key.c_str(), next);
        }
        at = next;
        rest = rest.substr(dot + 1);
    }
    model_->importState(json_object_to_json_string_ext(state.get(), JSON_C_TO_STRING_PLAIN));
    output = path + " = " + (json.empty() ? "\"\"" : json);
    return true;
}

bool Session::execute(const std::string& line, std::string& output, CommandContext& context) {
    std::string rest;
    std::string verb = firstWord(line, rest);
    std::vector<std::string> args = words(rest);

    if (verb == "request") {
        if (rest.empty()) {
            output = "usage: request JSON";
            return false;
        }
        return callEndpoint(false, 0, rest, output, context);
    }
    if (verb == "notify") {
        std::string text;
        std::string typeWord = firstWord(rest, text);
        int type = 0;
        if (!parseInt(typeWord, type)) {
            output = "usage: notify TYPE [TEXT]";
            return false;
        }
        return callEndpoint(true, type, text, output, context);
    }
    if (verb == "expect" || verb == "expect-not") {
        bool found = context.lastReply.find(rest) != std::string::npos;
        bool ok = verb == "expect" ? found : !found;
        output = ok ? "reply " + std::string(found ? "holds " : "lacks ") + rest
                    : std::string(found ? "unexpected " : "expected ") + rest +
                          " in the reply, got " +
                          (context.lastReply.empty() ? "the empty text" : context.lastReply);
        return ok;
    }
    if (verb == "expect-call") {
        int api = 0;
        std::chrono::milliseconds wait = kExpectWait;
        if (args.empty() || !parseInt(args[0], api) ||
            (args.size() > 1 && !parseDuration(args[1], wait))) {
            output = "usage: expect-call API [DURATION]";
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = context.callsSeen[api];
        bool came = changed_.wait_for(lock, wait, [&] {
            return stopping_ || callCounts_[api] > seen;
        }) && callCounts_[api] > seen;
        if (!came) {
            output = "the plug-in made no call with api " + args[0] + " within " +
                     std::to_string(wait.count()) + " ms";
            return false;
        }
        output =
            "api " + args[0] + " called " + std::to_string(callCounts_[api] - seen) + " time(s)";
        context.callsSeen[api] = callCounts_[api];
        return true;
    }
    if (verb == "expect-exit") {
        int code = 0;
        std::chrono::milliseconds wait = kExpectWait + kTermGrace;
        if (args.empty() || !parseInt(args[0], code) ||
            (args.size() > 1 && !parseDuration(args[1], wait))) {
            output = "usage: expect-exit CODE [DURATION]";
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = context.exitsSeen;
        bool ended = changed_.wait_for(lock, wait, [&] { return stopping_ || exits_ > seen; }) &&
                     exits_ > seen;
        if (!ended) {
            output = "the plug-in did not end within " + std::to_string(wait.count()) + " ms";
            return false;
        }
        context.exitsSeen = exits_;
        output = "the plug-in " + statusText(lastStatus_);
        return exitCode(lastStatus_) == code;
    }
    if (verb == "wait") {
        std::chrono::milliseconds duration;
        if (args.size() != 1 || !parseDuration(args[0], duration)) {
            output = "usage: wait DURATION (250ms, 2s)";
            return false;
        }
        if (!sleepFor(duration)) {
            output = "stopped while waiting";
            return false;
        }
        return true;
    }
    if (verb == "fault") return setFault(args, output);
    if (verb == "reset") {
        model_->reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            faults_.clear();
        }
        std::remove(router::kStorePath);
        output = "router state, faults and the plug-in's key/value store reset";
        log_->info(output);
        return true;
    }
    if (verb == "export") {
        if (rest.empty()) {
            output = "usage: export FILE";
            return false;
        }
        model_->exportStateTo(rest);
        output = "router state exported to " + rest;
        return true;
    }
    if (verb == "load") {
        if (rest.empty()) {
            output = "usage: load FILE";
            return false;
        }
        model_->importState(readWhole(rest));
        output = "router state loaded from " + rest;
        log_->info(output);
        return true;
    }
    if (verb == "set") {
        std::string json;
        std::string path = firstWord(rest, json);
        if (path.empty()) {
            output = "usage: set PATH JSON";
            return false;
        }
        return setState(path, json, output);
    }
    if (verb == "term" || verb == "restart") {
        bool restart = verb == "restart";
        uint64_t spawns;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (plugin_ == 0 && !restart) {
                output = "the plug-in is not running";
                return false;
            }
            spawns = spawns_;
        }
        log_->info(restart ? "restarting the plug-in" : "SIGTERM to the plug-in");
        terminatePlugin(restart);
        if (!restart) {
            output = "SIGTERM sent";
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        bool started = changed_.wait_for(lock, kTermGrace + kExpectWait, [&] {
            return stopping_ || spawns_ > spawns;
        }) && spawns_ > spawns;
        output = started ? "plug-in restarted: pid " + std::to_string(plugin_)
                         : "the plug-in was not restarted";
        return started;
    }
    if (verb == "status") {
        JsonPtr status(json_object_new_object());
        std::lock_guard<std::mutex> lock(mutex_);
        json_object_object_add(status.get(), "pid", json_object_new_int(plugin_));
        json_object_object_add(status.get(), "running", json_object_new_boolean(plugin_ != 0));
        json_object_object_add(status.get(), "announcedPort",
                               json_object_new_int(model_->announcedPort()));
        json_object_object_add(status.get(), "announcedPid",
                               json_object_new_int(model_->announcedPid()));
        json_object_object_add(status.get(), "starts",
                               json_object_new_int64(static_cast<int64_t>(spawns_)));
        output = json_object_to_json_string_ext(status.get(), JSON_C_TO_STRING_PLAIN);
        return true;
    }
    if (verb == "log") {
        log_->info(rest);
        return true;
    }
    if (verb == "stop") {
        requestStop(0);
        output = "stopping";
        return true;
    }
    output = "unknown command '" + verb + "'";
    return false;
}

}  // namespace sim::cli

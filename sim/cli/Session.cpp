/*
 * Runs one simulator session: prepares the manifest and storage, serves the router's APIs, starts
 * the plug-in under a supervisor and derives an exit status. run builds the parts in order of
 * dependency, then polls signals, a wake descriptor and an optional lifeline until a stop is
 * requested. Calls to the two router services pass through a stub wrapper to the model, and
 * observers count and log them. Callbacks ask for the end through requestStop, which sets a flag
 * under mutex_ and wakes the loop. shutdown then releases waiting threads before it joins them and
 * saves the router's state last.
 */
#include "sim/cli/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <qlrouter/Constants.h>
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
#include "sim/cli/ConsoleCommands.h"
#include "sim/cli/Control.h"
#include "sim/cli/JUnitReport.h"
#include "sim/cli/ManifestCheck.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/Scenario.h"
#include "sim/cli/Text.h"
#include "sim/model/ModelJson.h"
#include "sim/model/PluginStore.h"
#include "sim/model/RouterModel.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;
using sim::model::JsonPtr;
using sim::model::member;
using sim::model::parseLenient;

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
    // Reached only by a value outside the enumerators listed above.
    return "fault";
}

void makeDirectories(const std::string& path) {
    // Starting at 1 skips a leading slash: "/a/b" creates "/a", then "/a/b". EEXIST is accepted at
    // each level, so the call can be repeated on a partly present path.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string prefix = path.substr(0, at);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
                throw std::runtime_error("cannot create " + prefix + ": " + std::strerror(errno));
            }
        }
    }
}

// A failed stat of whatever kind counts as absent, and so does a link whose target is gone,
// because stat follows links.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Small files with the right leading bytes, so that anything looking at them sees the kind.
struct Sample {
    const char* path;
    // A std::string rather than a char pointer, because the contents hold zero bytes that would
    // end a C string early.
    std::string bytes;
};
std::vector<Sample> samples() {
    using namespace std::string_literals;
    // The s suffix keeps each literal's full length, embedded zeros included. The mp4 literal is
    // split before "ftyp" because f is a hex digit and would otherwise be read as part of the
    // escape in front of it.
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

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Session::~Session() {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Needs log_ to exist, and runs before startRouter so that the token is known to the log by then.
// Problems that prevent a start are thrown, and run turns them into status 2; a doubtful plug-in
// id is only noted.
void Session::prepareFiles() {
    struct stat file {};
    // A path that cannot be examined passes this check and is left to readWhole; only something
    // that exists and is no regular file, such as a directory, is refused here.
    if (::stat(options_.manifestPath.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
        throw std::runtime_error("the manifest " + options_.manifestPath +
                                 " is not a file: give --manifest the plug-in's manifest "
                                 "(libconfig text, see qlrouter-sim check-manifest)");
    }
    std::string manifest = readWhole(options_.manifestPath);
    libconfig::Config config;
    try {
        config.readString(manifest);
    } catch (const libconfig::ParseException& error) {
        throw std::runtime_error("the manifest " + options_.manifestPath +
                                 " is not libconfig text (line " + std::to_string(error.getLine()) +
                                 ": " + error.getError() + ")");
    }
    // lookupValue leaves its target unchanged when the setting is missing or of another type, so a
    // manifest without these entries still loads.
    config.lookupValue("plugin_id", pluginId_);
    config.lookupValue("sdk_token", manifestToken_);
    // Registered before the router starts, since the requests it logs can carry the token.
    log_->addSecret(manifestToken_);
    std::string idProblem = pluginIdProblem(config);
    if (!idProblem.empty()) log_->note(idProblem);

    char real[PATH_MAX];
    // The manifest may already be the file at the router's path, perhaps through a link. Comparing
    // the resolved path avoids writing that file over itself; when realpath fails, the copy is
    // made.
    bool same = ::realpath(options_.manifestPath.c_str(), real) != nullptr &&
                std::string(real) == router::kManifestPath;
    if (!same) writeWhole(router::kManifestPath, manifest);

    std::string data = router::kServiceStorageRoot;
    // The root ends in a slash, as the sample paths are appended straight to it; that last
    // character is cut for makeDirectories.
    makeDirectories(data.substr(0, data.size() - 1));
    if (!pluginId_.empty()) makeDirectories(std::string(router::kAppDataRoot) + pluginId_);
    if (options_.seedMedia) {
        int written = 0;
        for (const Sample& sample : samples()) {
            std::string path = data + sample.path;
            // Files already there are kept, so a second run seeds only what has been removed since
            // and does not overwrite changed samples.
            if (exists(path)) continue;
            makeDirectories(path.substr(0, path.rfind('/')));
            writeWhole(path, sample.bytes);
            ++written;
        }
        if (written > 0)
            log_->info("seeded " + data + " with " + std::to_string(written) + " sample files");
    }
}

// The order matters: the state is loaded and the model attached before wrapHandler takes each
// service's handler as the one to fall back on, and the router starts last.
void Session::startRouter() {
    router_ = std::make_unique<SubstituteRouter>();
    model_ = std::make_unique<RouterModel>(options_.configPath);
    model_->onNote([this](const std::string& note) { log_->note(note); });
    // --load first; else what the state directory kept from the last run.
    std::string kept = options_.stateDir.empty() ? "" : options_.stateDir + "/router-state.json";
    // A kept state may be absent, as on the first run with a state directory, and then nothing is
    // loaded. A path given with --load is not checked, so a wrong one is not silently passed over
    // here.
    std::string from = !options_.loadStatePath.empty() ? options_.loadStatePath
                       : !kept.empty() && exists(kept) ? kept
                                                       : "";
    if (!from.empty()) {
        model_->importState(readWhole(from));
        log_->info("router state loaded from " + from);
    }
    model_->attach(*router_);
    for (RouterService* service : {&router_->pluginCenter, &router_->dataCenter}) {
        wrapHandler(*service);
        service->limitJournal(kServiceJournalLimit);
        std::string peer = service->name();
        service->observe([this, peer](const Call& call, const Reply& reply,
                                      std::chrono::microseconds elapsed) {
            {
                // The lock covers only the count. It is released before waiters are notified and
                // before the slower parsing and logging below.
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.add(call.api, log_->now(), call.parameter);
            }
            changed_.notify_all();
            Exchange exchange;
            exchange.peer = peer;
            exchange.method = call.method;
            exchange.api = call.api;
            if (call.method == "notify") exchange.type = call.type;
            JsonPtr request = parseLenient(call.parameter);
            // -1 stands for a request without a "type" member.
            int announceType = -1;
            if (json_object* type = member(request.get(), "type")) {
                announceType = json_object_get_int(type);
            }
            exchange.name = apiName(call.api, announceType);
            if (call.api == 615) {
                json_object* command = member(request.get(), "command");
                if (json_object_is_type(command, json_type_string)) {
                    // Only the program's base name is added: "/bin/ls -l /tmp" gives the word
                    // "/bin/ls" and then "ls". Without a slash rfind returns npos, and npos + 1
                    // wraps to 0, which keeps the whole word.
                    std::string line = json_object_get_string(command);
                    std::string word = line.substr(0, line.find(' '));
                    exchange.name += " " + word.substr(word.rfind('/') + 1);
                }
            }
            exchange.request = call.parameter;
            // The log shows a reply text only for a normal answer, a raw frame or a Thrift
            // exception. For the other faults it stays empty and the outcome tells what happened.
            bool answered = reply.fault == sim::Fault::None || reply.fault == sim::Fault::RawFrame;
            exchange.reply = answered ? reply.text : "";
            if (reply.fault == sim::Fault::ThriftException) exchange.reply = reply.text;
            exchange.outcome = faultName(reply.fault);
            exchange.elapsed = elapsed;
            log_->exchange(exchange);
            // With any fault the reply is passed as "", which SdkLines does not take as granted:
            // it then expects the request without its token, if that is a JSON object, and an
            // empty line.
            if (call.api == router::detail::api::kCheckCapability) {
                sdkLines_.capabilityChecked(call.parameter,
                                            reply.fault == sim::Fault::None ? reply.text : "");
            }
        });
    }
    router_->web.limitJournal(kServiceJournalLimit);
    router_->web.observe([this](const WebExchange& request, const WebReply& reply,
                                std::chrono::microseconds elapsed) {
        Exchange exchange;
        exchange.peer = "web";
        exchange.method = request.method;
        exchange.name = request.path;
        // Path, query and body are joined into one text, as in "/path?a=1 body"; empty parts leave
        // out their separator too.
        exchange.request = request.path;
        if (!request.query.empty()) exchange.request += "?" + request.query;
        if (!request.body.empty()) exchange.request += " " + request.body;
        exchange.reply = reply.body;
        // Integer division groups the statuses: 204 / 100 is 2 and gives "ok", while 404 gives
        // "HTTP 404".
        exchange.outcome = reply.status / 100 == 2 ? "ok" : "HTTP " + std::to_string(reply.status);
        exchange.elapsed = elapsed;
        log_->exchange(exchange);
    });
    // Started only now, with handlers and observers in place, so that the very first call is
    // already stubbed, counted and logged.
    router_->start();
    log_->info("PluginCenter on 9091, DataCenter on 9090, web API on 80");
}

// Call it once for each service, after the model is attached: the current handler is copied as the
// inner one, so a second call would consult the stubs twice for one request.
void Session::wrapHandler(RouterService& service) {
    RouterService::Handler inner = service.handler();
    service.handle([this, inner](const Call& call) -> std::optional<Reply> {
        std::string expired;
        std::optional<StubEffect> effect = stubs_.decide(call.api, call.parameter, expired);
        if (!expired.empty()) log_->info(expired + ": used up, removed");
        // Passed on as a function, so that a stub can decide whether the model runs at all.
        // Running it regardless would change the router's state for calls a stub answers alone.
        auto model = [&] { return inner ? inner(call) : std::nullopt; };
        return effect ? stubbedReply(*effect, model) : model();
    });
}

// Only builds the supervisor and connects its callbacks; run calls spawn afterwards, so no exit or
// output line can come before its receiver is set.
void Session::startSupervisor() {
    SupervisorOptions process;
    process.command = options_.command;
    process.captureOutput = options_.captureOutput;
    process.waitForDebugger = options_.waitForDebugger;
    process.watchBinary = options_.watchBinary;
    process.restartOnCrash = options_.restartOnCrash;
    supervisor_ = std::make_unique<Supervisor>(
        std::move(process), *log_, sdkLines_,
        [this](int exitStatus) {
            // A scenario goes on: its expect-exit looks at how the plug-in ended. It may have
            // seen the end, and ended itself, before this is told.
            const double endedAt = supervisor_->snapshot().endedAt;
            bool scenarioSawIt;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The times settle the race: an end at 12.0 with the scenario over at 12.4
                // belonged to the scenario, while an end at 13.0 came after it and stops the
                // session.
                scenarioSawIt = scenarioRunning_ || endedAt <= scenarioEndedAt_;
            }
            if (!scenarioSawIt) requestStop(exitStatus);
        },
        [this] {
            changed_.notify_all();  // waits for calls end when the plug-in is gone
            wake();
        },
        [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return calls_.calls(kAnnounceApi);
        });
    supervisor_->onOutputLine(
        [this](const std::string& line, const LineKind& kind, const std::string& shown) {
            outputHistory_.add(line, kind.origin, shown);
        });
}

void Session::requestStop(int status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first request decides the status. After an interrupt has set 130, a later request,
        // say from the plug-in's exit, does not replace it.
        if (!stopRequested_) {
            stopRequested_ = true;
            stopStatus_ = status;
        }
    }
    wake();
}

void Session::wake() {
    // Adds 1 to the eventfd's counter; several wakes before the loop reads merge into one. A
    // failed write can be ignored when the counter is full, as the loop is then due to wake
    // anyway.
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

// Also called after a failed start, when some parts may not exist yet, hence the null checks.
// stopping_ is set and announced first so that waits can end; otherwise joining the scenario
// thread could block.
void Session::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (supervisor_) supervisor_->stop(signalFd_);
    if (scenarioThread_.joinable()) scenarioThread_.join();
    // The console shows the session as it ended: its last lines and state.
    if (control_ && options_.consoleFollows) log_->feed().waitUntilTaken(kConsoleDrain);
    if (control_) control_->stop();
    if (router_) router_->stop();
    // Saved after the router has stopped, so that no late call is left out. A failed save is only
    // logged and does not change the exit status.
    if (model_ && !options_.stateDir.empty()) {
        std::string path = options_.stateDir + "/router-state.json";
        try {
            model_->exportStateTo(path);
            log_->info("router state saved to " + path);
        } catch (const std::exception& error) {
            log_->info(std::string("cannot save the router state: ") + error.what());
        }
    }
}

int Session::run() {
    // Blocked before the session starts its threads, because a new thread inherits the mask. A
    // thread without it could receive SIGTERM directly and end the process with no orderly
    // shutdown.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &handled, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    int lifeline = -1;
    // The variable holds the number of an inherited descriptor. It is marked close-on-exec and the
    // variable removed, so that the plug-in receives neither; a copy held there would keep a
    // pipe's end open.
    if (const char* fd = std::getenv("QLROUTER_SIM_LIFELINE")) {
        lifeline = std::atoi(fd);
        ::fcntl(lifeline, F_SETFD, FD_CLOEXEC);
        ::unsetenv("QLROUTER_SIM_LIFELINE");
    }

    EventLog::Options logOptions;
    logOptions.live = options_.live;
    logOptions.verbose = options_.verbose;
    logOptions.journalPath = options_.journalPath;
    logOptions.journalMaxBytes = options_.journalMaxBytes;
    try {
        log_ = std::make_unique<EventLog>(logOptions);
        // Loaded before prepareFiles, so that a scenario that fails to load ends the run before
        // the manifest or the samples are written.
        if (!options_.scenarioPath.empty()) {
            scenario_ = std::make_shared<Scenario>(loadScenario(options_.scenarioPath));
            scenarioRunning_ = true;  // from the plug-in's start on
            countScenarioCalls();
        }
        prepareFiles();
        startRouter();
        control_ = std::make_unique<ControlServer>(
            options_.socketPath,
            [this](const std::string& line, std::string& output) {
                CommandContext context;
                if (!isPollingCommand(line)) log_->info("control: " + shownCommand(line));
                return execute(line, output, context);
            },
            options_.ownSocketDirectory);
        control_->start();
        log_->info("control socket " + options_.socketPath);
        startSupervisor();
        // The plug-in starts after the router and the control socket, so its first calls find the
        // services up.
        supervisor_->spawn();
    } catch (const std::exception& error) {
        // Written to stderr rather than the log, since creating the log may be what failed.
        std::cerr << "qlrouter-sim: " << error.what() << std::endl;
        shutdown();
        writeJUnit(junitStartFailure(options_.scenarioPath, error.what()));
        return 2;
    }
    if (scenario_) scenarioThread_ = std::thread(&Session::runScenario, this, scenario_);
    supervisor_->startWatching();

    for (;;) {
        int timeout = -1;
        // Without a deadline poll waits indefinitely (-1). With 250 ms left it waits 250, and a
        // deadline already past gives 0 instead of a negative value, which would mean no limit.
        if (auto next = supervisor_->nextDeadline()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        pollfd fds[3] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lifeline, POLLIN, 0}};
        int ready = ::poll(fds, lifeline >= 0 ? 3 : 2, timeout);
        // After EINTR the revents fields are still the zeros set above, so the round goes on to
        // the stop check and the tick only.
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            // Reads one signal a round; poll reports the descriptor again while others are
            // pending.
            if (::read(signalFd_, &info, sizeof info) == sizeof info) {
                int signal = static_cast<int>(info.ssi_signo);
                if (signal != SIGCHLD) {
                    log_->info(std::string("interrupted (") + strsignal(signal) + "): stopping");
                    // The shell's convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
                    requestStop(128 + signal);
                }
            }
            supervisor_->reap();  // SIGCHLD signals merge: look for every ended child each time
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter to 0; left unread, it would make every later poll return
            // at once.
            uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        // Any event counts, be it data or the hang-up when the other end closes, and ends the run
        // with the status of a SIGINT.
        if (lifeline >= 0 && fds[2].revents != 0) {
            log_->info("interrupted: stopping");
            requestStop(130);
            lifeline = -1;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked before tick, so that the supervisor does no further timed work once a stop
            // is requested.
            if (stopRequested_) break;
        }
        // requestStop also wakes the loop, so the next poll returns at once and the check above
        // ends it.
        if (!supervisor_->tick()) requestStop(2);
    }
    shutdown();
    // A scenario the control socket started leaves the run's status and output as they were.
    const bool runsScenario = !options_.scenarioPath.empty();
    int status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status = stopStatus_;
        // A finished scenario's own result outranks the stop status; one cut short, for example by
        // an interrupt, leaves the 130 in place.
        if (runsScenario && scenarioDone_) status = scenarioStatus_;
    }
    if (runsScenario) reportScenario();
    return status;
}

void Session::reportScenario() {
    std::cout << summaryTable(*scenario_) << std::flush;
    writeJUnit(junitReport(*scenario_));
}

// Does nothing without a JUnit path. A write error goes to stderr and no further, so the status
// already chosen stands.
void Session::writeJUnit(const std::string& report) {
    if (options_.junitPath.empty()) return;
    try {
        sim::model::writeAtomically(options_.junitPath, report);
    } catch (const std::exception& error) {
        std::cerr << "qlrouter-sim: cannot write the JUnit report: " << error.what() << std::endl;
    }
}

}  // namespace sim::cli

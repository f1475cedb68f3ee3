// qlrouter-sim: runs a plug-in against the simulated router and drives the router's side.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sim/Sandbox.h"
#include "sim/cli/Control.h"
#include "sim/cli/ManifestCheck.h"
#include "sim/cli/Session.h"
#include "sim/cli/Verbs.h"
#include "sim/console/ConsoleRun.h"

namespace {

const char* const kRunUsage =
    "usage:\n"
    "  qlrouter-sim run  --manifest FILE [options] -- PLUGIN [ARGS...]\n"
    "  qlrouter-sim exec --manifest FILE [options] -- COMMAND [ARGS...]\n"
    "     --config FILE        router model config (JSON)\n"
    "     --state DIR          keep /etc, /userdisk and the router state in DIR\n"
    "     --load FILE          start from an exported router state\n"
    "     --journal FILE       write every exchange as JSON lines to FILE\n"
    "     --journal-max BYTES  rotate the journal to FILE.1 beyond BYTES (default 8 MiB)\n"
    "     --scenario FILE      run the scenario's steps, then stop (exit 1 when one fails)\n"
    "     --junit FILE         write the scenario's steps as a JUnit XML report to FILE\n"
    "     --watch              restart the plug-in when its binary changes; a crash waits\n"
    "                          for the next build\n"
    "     --restart-on-crash   start the plug-in again when it crashes\n"
    "     --wait-for-debugger  hold the plug-in before its first instruction\n"
    "     --no-media           do not seed /userdisk/data/ with sample files\n"
    "     --quiet              no live log (run); --log: a live log (exec)\n"
    "     --verbose            the SDK's trace lines and Thrift's in the live log too (run)\n"
    "     --console [PORT]     a console in the browser on 127.0.0.1:PORT (none or 0: any) (run)\n"
    "  qlrouter-sim check-manifest FILE     what the SDK will read from a manifest\n"
    "  qlrouter-sim [--state DIR] COMMAND   to the running simulator, COMMAND one of\n";

// Prints the problem, if any, and the usage to stderr and returns 2, so that a caller can end with
// return usage(...). kRunUsage ends with an open list that controlCommandsHelp() fills in, so the
// order of the writes matters.
int usage(const std::string& problem) {
    if (!problem.empty()) std::cerr << "qlrouter-sim: " << problem << "\n";
    std::cerr << kRunUsage << sim::cli::controlCommandsHelp()
              << "  scenario steps (in a --scenario file), besides the commands but stop, calls, "
                 "scenario, journal and state:\n"
              << sim::cli::scenarioStepsHelp()
              << "     ${NAME} in a step: the value a capture step before it took\n";
    return 2;
}

// Joins a relative path to the working directory without resolving it: ../m.json in /home/a
// becomes /home/a/../m.json. An empty path stays empty, which keeps an option that was not given
// recognisable; when getcwd fails, the path comes back unchanged.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// Where the control socket lives: the state directory, or a directory of this user's own.
std::string socketDirectory(const std::string& stateDir) {
    // A run and a later control command each work out the socket's place here, so the same state
    // directory and environment have to lead both to the same answer. The option wins over
    // QLROUTER_SIM_STATE; without either, user 1000 with XDG_RUNTIME_DIR=/run/user/1000 gets
    // /run/user/1000/qlrouter-sim-1000. The user id keeps users apart when the base is a shared
    // /tmp.
    if (!stateDir.empty()) return stateDir;
    if (const char* state = std::getenv("QLROUTER_SIM_STATE")) {
        if (*state != '\0') return absolute(state);
    }
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    return std::string(base) + "/qlrouter-sim-" + std::to_string(::getuid());
}

std::string selfPath() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "qlrouter-sim";
    path[length] = '\0';
    return path;
}

std::string sandboxScript() {
    std::string self = selfPath();
    std::string beside = self.substr(0, self.rfind('/') + 1) + "qlrouter-sandbox";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
#ifdef QLROUTER_SIM_SANDBOX
    return QLROUTER_SIM_SANDBOX;
#else
    return "qlrouter-sandbox";
#endif
}

// `run --console [PORT]`.
struct Console {
    bool wanted = false;
    uint16_t port = 0;   // 0: any free port
    std::string socket;  // the simulator's control socket
};

// Digits only, at most 5 of them (the caller bounds the value).
bool parsePort(const std::string& text, int& value) {
    // Five digits at most keep atoi within int: 99999 passes here and is refused by runOrExec's
    // check against 65535. On false, value is left as it was.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return true;
}

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// Outside the sandbox: runs this program again inside it, in a process group of its own so that
// the terminal's Ctrl-C reaches only this process, which then closes the lifeline pipe: the
// simulator inside sees it close (as it does when this process dies) and stops everything.
int reenter(const std::vector<std::string>& innerArgs, const std::string& stateDir,
            const Console& console) {
    int lifeline[2];
    if (::pipe(lifeline) != 0) return usage("pipe failed");
    std::vector<std::string> argv = {sandboxScript()};
    if (!stateDir.empty()) {
        argv.push_back("--state");
        argv.push_back(stateDir);
    }
    argv.push_back("--");
    argv.push_back(selfPath());
    argv.insert(argv.end(), innerArgs.begin(), innerArgs.end());

    // setpgid is called on both sides of the fork, so the child gets its own group whichever
    // process runs first.
    pid_t child = ::fork();
    if (child < 0) return usage("fork failed");
    // The child keeps the read end, whose number it passes on in QLROUTER_SIM_LIFELINE, and must
    // close its copy of the write end: while a copy is open, the reader gets no end of file, even
    // after the outer process has died.
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(lifeline[1]);
        ::setenv("QLROUTER_SIM_LIFELINE", std::to_string(lifeline[0]).c_str(), 1);
        std::vector<char*> args;
        for (std::string& word : argv) args.push_back(word.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. _exit ends the forked copy here, before it can go on as a
        // second outer process, and the 125 comes back to the parent as the child's exit status.
        std::cerr << "qlrouter-sim: cannot run " << argv[0] << ": " << std::strerror(errno)
                  << std::endl;
        ::_exit(125);
    }
    ::setpgid(child, child);
    ::close(lifeline[0]);
    // Opened after the fork, so the child is copied from a process without the console's threads.
    // If opening fails, the child is already running and has to be stopped and waited for.
    std::unique_ptr<sim::console::ConsoleServer> server;
    if (console.wanted) {
        try {
            server = sim::console::openConsole(console.socket, console.port);
        } catch (const std::exception& error) {
            std::cerr << "qlrouter-sim: " << error.what() << std::endl;
            ::close(lifeline[1]);  // the simulator inside stops
            ::waitpid(child, nullptr, 0);
            return 2;
        }
    }
    // sa_flags stays 0, so there is no SA_RESTART: a signal makes waitpid return with EINTR, and
    // that is how the loop below gets to look at interrupted.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    bool told = false;
    for (;;) {
        pid_t done = ::waitpid(child, &status, 0);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return 1;
        // The first signal closes the lifeline and the loop goes back to waiting, which gives the
        // simulator inside time to wind down. told stops a second Ctrl-C from closing the same
        // descriptor number again.
        if (interrupted && !told) {
            ::close(lifeline[1]);
            told = true;
        }
    }
    if (!told) ::close(lifeline[1]);
    if (server) sim::console::keepOpenAfterRun(*server, interrupted != 0);
    // The child's exit status becomes ours; an end by signal is reported as a shell does, so
    // SIGKILL (9) gives 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// A run started outside the sandbox comes through here twice: the outer process reads the options
// and starts the program again through reenter, and the inner one, given --inside, reads the
// forwarded options and runs the session. An option the session needs must therefore go into
// forwarded too.
int runOrExec(bool exec, std::vector<std::string> args) {
    sim::cli::SessionOptions options;
    options.live = !exec;
    options.captureOutput = !exec;
    bool inside = false;
    Console console;
    std::vector<std::string> forwarded;  // for the run inside the sandbox, paths made absolute
    size_t at = 0;
    // Takes the word after the flag and moves at onto it; false when the flag is the last word.
    // into gets the word as written, forwarded the absolute form: --load s.json in /home/a is
    // passed on as --load /home/a/s.json. The value of --journal-max is a number, so it is passed
    // on unchanged.
    auto value = [&](const std::string& flag, std::string& into) {
        if (at + 1 >= args.size()) return false;
        into = args[++at];
        forwarded.push_back(flag);
        forwarded.push_back(flag == "--journal-max" ? into : absolute(into));
        return true;
    };
    for (; at < args.size(); ++at) {
        const std::string& arg = args[at];
        std::string text;
        if (arg == "--") {
            ++at;
            break;
        } else if (arg == "--inside") {  // given by the process outside the sandbox
            if (at + 1 >= args.size()) return usage("--inside needs the control socket");
            inside = true;
            options.socketPath = args[++at];
        } else if (arg == "--console-follows") {  // given by the process outside, its console
            options.consoleFollows = true;
        } else if (arg == "--manifest") {
            if (!value(arg, options.manifestPath)) return usage("--manifest needs a file");
        } else if (arg == "--config") {
            if (!value(arg, options.configPath)) return usage("--config needs a file");
        } else if (arg == "--state") {
            if (!value(arg, options.stateDir)) return usage("--state needs a directory");
        } else if (arg == "--load") {
            if (!value(arg, options.loadStatePath)) return usage("--load needs a file");
        } else if (arg == "--journal") {
            if (!value(arg, options.journalPath)) return usage("--journal needs a file");
        } else if (arg == "--journal-max") {
            if (!value(arg, text)) return usage("--journal-max needs a size");
            char* end = nullptr;
            // end stops at the first character that is no digit, so 8M is refused with end at the
            // M; an empty word gives 0 and fails the lower bound.
            unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
            if (*end != '\0' || bytes < 1024)
                return usage("--journal-max needs bytes, 1024 or more");
            options.journalMaxBytes = bytes;
        } else if (arg == "--console" && !exec) {
            // Not put into forwarded: the console belongs to the process that got the option, and
            // the inner run is given --console-follows instead. For exec the option is unknown.
            console.wanted = true;
            int port = 0;
            // The port is optional, so the next word is taken only when it reads as one: --console
            // 8080 uses it up, while --console --quiet leaves --quiet to the loop. 70000 reads as
            // a port and is refused; 123456 has six digits, so it stays and ends as an unknown
            // option.
            if (at + 1 < args.size() && parsePort(args[at + 1], port)) {
                if (port > 65535) return usage("--console needs a port up to 65535");
                console.port = static_cast<uint16_t>(port);
                ++at;
            }
        } else if (arg == "--scenario") {
            if (!value(arg, options.scenarioPath)) return usage("--scenario needs a file");
        } else if (arg == "--junit") {
            if (!value(arg, options.junitPath)) return usage("--junit needs a file");
        } else if (arg == "--watch" || arg == "--restart-on-crash" ||
                   arg == "--wait-for-debugger" || arg == "--no-media" || arg == "--quiet" ||
                   arg == "--log" || arg == "--verbose") {
            // --quiet and --log set the same field, so the later one wins; forwarding keeps their
            // order and the inner run comes to the same result.
            forwarded.push_back(arg);
            if (arg == "--watch") options.watchBinary = true;
            if (arg == "--restart-on-crash") options.restartOnCrash = true;
            if (arg == "--wait-for-debugger") options.waitForDebugger = true;
            if (arg == "--no-media") options.seedMedia = false;
            if (arg == "--quiet") options.live = false;
            if (arg == "--log") options.live = true;
            if (arg == "--verbose") options.verbose = true;
        } else {
            return usage("unknown option " + arg);
        }
    }
    options.command.assign(args.begin() + static_cast<long>(at), args.end());
    if (options.manifestPath.empty()) return usage("--manifest is required");
    if (options.command.empty()) return usage("no command after --");
    if (!options.junitPath.empty() && options.scenarioPath.empty())
        return usage("--junit reports a scenario: give --scenario FILE too");
    for (std::string* path :
         {&options.manifestPath, &options.configPath, &options.stateDir, &options.loadStatePath,
          &options.journalPath, &options.scenarioPath, &options.junitPath}) {
        *path = absolute(*path);
    }

    const bool ownDirectory =
        options.stateDir.empty() && std::getenv("QLROUTER_SIM_STATE") == nullptr;
    // Inside, this process is user 0 of the sandbox's namespace: the socket is where the process
    // outside put it, under its real user's id.
    if (options.socketPath.empty()) {
        options.socketPath = socketDirectory(options.stateDir) + "/control.sock";
    }
    options.ownSocketDirectory = ownDirectory;

    if (!inside && !sim::insideSandbox()) {
        // The first three words have fixed places, because --console-follows is inserted at
        // begin() + 3, after the socket's path. The result is, for example, run --inside SOCKET
        // --console-follows --manifest /home/a/m.json -- PLUGIN.
        std::vector<std::string> inner = {exec ? "exec" : "run", "--inside", options.socketPath};
        inner.insert(inner.end(), forwarded.begin(), forwarded.end());
        inner.push_back("--");
        inner.insert(inner.end(), options.command.begin(), options.command.end());
        console.socket = options.socketPath;
        if (console.wanted) inner.insert(inner.begin() + 3, "--console-follows");
        return reenter(inner, options.stateDir, console);
    }
    std::string directory = options.socketPath.substr(0, options.socketPath.rfind('/'));
    // mkdir makes the last level only, so the parent must exist; a directory that is there already
    // is fine. The per-user directory is not created here.
    if (!ownDirectory && ::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        return usage("cannot create " + directory + ": " + std::strerror(errno));
    }
    // Already in the sandbox: the console is served from this process, still only through the
    // control socket.
    std::unique_ptr<sim::console::ConsoleServer> server;
    if (console.wanted) {
        options.consoleFollows = true;
        try {
            server = sim::console::openConsole(options.socketPath, console.port);
        } catch (const std::exception& error) {
            return usage(error.what());
        }
    }
    sim::cli::Session session(std::move(options));
    const int status = session.run();
    // 130 is 128 + 2, an end by SIGINT in the form reenter uses too; the console then closes at
    // once instead of staying open.
    if (server) sim::console::keepOpenAfterRun(*server, status == 130);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string stateDir;
    while (!args.empty() && args[0] == "--state" && args.size() >= 2) {
        stateDir = absolute(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        return usage(args.empty() ? "no command" : "");
    }
    const std::string command = args[0];
    if (command == "check-manifest") {
        if (args.size() != 2) return usage("check-manifest needs a file");
        return sim::cli::checkManifest(args[1], std::cout);
    }
    if (command == "run" || command == "exec") {
        args.erase(args.begin());
        // Put in front of the other options, so a --state given after run or exec is read later
        // and wins.
        if (!stateDir.empty()) args.insert(args.begin(), {"--state", stateDir});
        return runOrExec(command == "exec", args);
    }
    // A control command: the rest of the line goes to the running simulator as it is.
    const sim::cli::Verb* verb = sim::cli::findVerb(command);
    if (verb == nullptr || verb->reach == sim::cli::VerbReach::ScenarioOnly) {
        bool step = verb != nullptr;
        return usage("unknown command '" + command + "'" +
                     (step ? ": it is a scenario step (give it in a --scenario file)"
                           : ": run, exec, or one of the control commands below"));
    }
    std::string line;
    // The words are joined with single spaces; quoting done in the shell is gone, so 'a b' and a b
    // make the same line.
    for (const std::string& word : args) line += (line.empty() ? "" : " ") + word;
    // The simulator may have another working directory, so a file is named by its absolute path:
    // export s.json in /home/a is sent as export /home/a/s.json.
    if (command == "export" || command == "load" || command == "scenario") {
        if (args.size() != 2) return usage(command + " needs a file");
        line = command + " " + absolute(args[1]);
    }
    std::string socket = socketDirectory(stateDir) + "/control.sock";
    std::string output;
    int status = sim::cli::sendControl(socket, line, output);
    // 2 stands for no answer; with any other status the output is the reply, printed on stdout for
    // 0 and on stderr otherwise.
    if (status == 2) {
        std::cerr << "qlrouter-sim: no simulator answers on " << socket
                  << " (is qlrouter-sim run going? the same --state?)" << std::endl;
        return 2;
    }
    if (!output.empty() && output.back() != '\n') output += '\n';
    (status == 0 ? std::cout : std::cerr) << output;
    return status;
}

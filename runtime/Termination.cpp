#include "runtime/Termination.h"

#include <fcntl.h>
#include <pthread.h>
#include <qlrouter/Constants.h>
#include <qlrouter/IPluginAction.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/detail/Output.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runtime/Endpoint.h"
#include "runtime/Registration.h"
#include "runtime/Threads.h"

namespace router {
namespace {

// The self-pipe between the signal handler and the thread that runs the termination steps, and
// the process whose thread that is. gStarting guards the three outside the handler.
int gWake[2] = {-1, -1};
std::atomic<pid_t> gOwner{0};
std::mutex gStarting;
bool gStarted = false;
// The termination steps run once per process.
std::atomic<bool> gBegun{false};

void takeDefaultAction() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGTERM, &fallback, nullptr);
}

// Async-signal-safe only: one byte into the pipe (never blocking), errno kept. A child forked
// without exec that has not registered itself is not the pipe's process: it takes the default
// action, as though nothing had been installed.
extern "C" void wakeTerminationThread(int) {
    const int saved = errno;
    if (::getpid() != gOwner.load()) {
        takeDefaultAction();
        ::raise(SIGTERM);  // delivered once this handler returns
    } else {
        const char byte = 1;
        ssize_t written = ::write(gWake[1], &byte, 1);
        (void)written;
    }
    errno = saved;
}

void waitForTermination() {
    char byte;
    for (;;) {
        ssize_t got = ::read(gWake[0], &byte, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
    show_handler(SIGTERM);
}

// A forked child has a copy of the pipe but not the thread that reads it: it drops both, and
// SIGTERM has its default action again until the child calls registPlugin itself.
void forgetParentAfterFork() {
    if (gStarted) {
        struct sigaction current {};
        ::sigaction(SIGTERM, nullptr, &current);
        if (current.sa_handler == wakeTerminationThread) takeDefaultAction();
        ::close(gWake[0]);
        ::close(gWake[1]);
        gWake[0] = gWake[1] = -1;
        gStarted = false;
    }
    gBegun = false;
    gStarting.unlock();
}

// Registered when the library is loaded: registering later, with gStarting held, could
// deadlock with a fork in another thread that runs the handlers.
[[maybe_unused]] const bool gForkHandled =
    ::pthread_atfork([] { gStarting.lock(); }, [] { gStarting.unlock(); },
                     &forgetParentAfterFork) == 0;

// Creates the pipe and starts the waiting thread; false when either fails.
bool startTerminationThread() {
    if (::pipe2(gWake, O_CLOEXEC) != 0) return false;
    ::fcntl(gWake[1], F_SETFL, O_NONBLOCK);
    gOwner = ::getpid();
    try {
        detail::startDetachedThread(kTerminationStackBytes, waitForTermination);
    } catch (...) {
        ::close(gWake[0]);
        ::close(gWake[1]);
        gWake[0] = gWake[1] = -1;
        return false;
    }
    return true;
}

// exit() runs the app's exit handlers and flushes its stdio buffers, which can block for ever on
// a pipe nobody reads: past kTerminationExitMs the process ends without the rest of them, with
// the same status. Without a thread for it, exit() runs unwatched.
void watchExit() {
    try {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTerminationExitMs));
            ::_exit(0);
        }).detach();
    } catch (...) {
    }
}

}  // namespace

namespace detail {

void installTerminationHandler() {
    std::lock_guard<std::mutex> lock(gStarting);
    if (!gStarted) gStarted = startTerminationThread();
    // Without the thread nothing could run the steps: SIGTERM keeps its default effect.
    if (!gStarted) return;
    struct sigaction action {};
    action.sa_handler = wakeTerminationThread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace detail

void show_handler(int signal) {
    if (signal != SIGTERM) return;
    if (gBegun.exchange(true)) return;
    detail::writeLine("get SIGTERM ");
    if (IPluginAction* action = detail::registeredAction()) action->onTerminate();
    // Exit handlers must not race with the endpoint's threads still running calls.
    detail::quiesceForExit(std::chrono::milliseconds(kTerminationGraceMs));
    watchExit();
    std::exit(0);
}

}  // namespace router

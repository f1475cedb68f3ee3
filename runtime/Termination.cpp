#include "runtime/Termination.h"

#include <fcntl.h>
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

namespace router {
namespace {

// The self-pipe between the signal handler and the thread that runs the termination steps.
int gWake[2] = {-1, -1};

// Async-signal-safe only: one byte into the pipe (never blocking), errno kept.
extern "C" void wakeTerminationThread(int) {
    const int saved = errno;
    const char byte = 1;
    ssize_t written = ::write(gWake[1], &byte, 1);
    (void)written;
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

// Creates the pipe and starts the waiting thread; false when either fails.
bool startTerminationThread() {
    if (::pipe2(gWake, O_CLOEXEC) != 0) return false;
    ::fcntl(gWake[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(waitForTermination).detach();
    } catch (...) {
        ::close(gWake[0]);
        ::close(gWake[1]);
        gWake[0] = gWake[1] = -1;
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

void installTerminationHandler() {
    static const bool ready = startTerminationThread();
    // Without the thread nothing could run the steps: SIGTERM keeps its default effect.
    if (!ready) return;
    struct sigaction action {};
    action.sa_handler = wakeTerminationThread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace detail

void show_handler(int signal) {
    if (signal != SIGTERM) return;
    static std::atomic<bool> begun{false};
    if (begun.exchange(true)) return;
    detail::writeLine("get SIGTERM ");
    if (IPluginAction* action = detail::registeredAction()) action->onTerminate();
    // Exit handlers must not race with the endpoint's threads still running calls.
    detail::quiesceForExit(std::chrono::milliseconds(kTerminationGraceMs));
    std::exit(0);
}

}  // namespace router

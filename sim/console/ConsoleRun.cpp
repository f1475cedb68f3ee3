/*
 * Opens the browser console for a run and, unless the run was interrupted, holds the process
 * afterwards until a signal comes.
 */
#include "sim/console/ConsoleRun.h"

#include <signal.h>

#include <iostream>

namespace sim::console {

std::unique_ptr<ConsoleServer> openConsole(const std::string& controlSocket, uint16_t port) {
    auto console = std::make_unique<ConsoleServer>(controlSocket);
    console->start(port);
    std::cout << "qlrouter-sim: console on " << console->address() << std::endl;
    return console;
}

void keepOpenAfterRun(ConsoleServer& console, bool interrupted) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
    // Blocked first, so that one sent from now on waits for sigwait instead of ending us.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A signal that arrived while the caller already had it blocked is still pending here; it
    // counts as an interruption, so nothing waits.
    sigset_t pending;
    sigpending(&pending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) interrupted |= sigismember(&pending, signal) == 1;
    if (!interrupted) {
        std::cout << "qlrouter-sim: the run has ended; the console stays open on "
                  << console.address() << " until Ctrl-C" << std::endl;
        int signal = 0;
        // sigwait takes the signal without running its handler.
        sigwait(&ending, &signal);
    }
    console.stop();
}

}  // namespace sim::console

#pragma once

#include <functional>
#include <string>

#include "sim/ConnectionServer.h"

namespace sim::cli {

// The control socket of a running simulator: a Unix stream socket on which a client sends one
// command line and reads the answer: a first line "ok" or "failed", then the command's output.
// The socket file is made 0600. Beside it, the lock file "<path>.lock" is held for as long as the
// socket serves, so that of two simulators starting on one path at once exactly one gets it; the
// other is told that a simulator already runs there. stop() removes both files.
class ControlServer {
public:
    // Runs one command line; true when it succeeded. Called on a thread per connection.
    using Executor = std::function<bool(const std::string& line, std::string& output)>;

    // With `ownDirectory`, the socket's directory is made (0700) when missing and removed by
    // stop() when nothing else is left in it.
    ControlServer(std::string path, Executor executor, bool ownDirectory = false);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Throws std::runtime_error when the path is taken by a live simulator or cannot be bound.
    void start();
    void stop();

private:
    void lock();
    void unlock();
    void serve(int fd);

    const std::string path_;
    const std::string lockPath_;
    const Executor executor_;
    const bool ownDirectory_;
    int lockFd_ = -1;
    ConnectionServer server_;
};

// Sends one command line to the simulator listening on `path`; fills `output` with its answer.
// Returns 0 when the command succeeded, 1 when it failed, 2 when no simulator answered.
int sendControl(const std::string& path, const std::string& line, std::string& output);

}  // namespace sim::cli

#pragma once

#include <functional>
#include <string>

#include "sim/ConnectionServer.h"

namespace sim::cli {

// The control socket of a running simulator: a Unix stream socket on which a client sends one
// command line and reads the answer: a first line "ok" or "failed", then the command's output.
// The socket file is made 0600 and removed by stop().
class ControlServer {
public:
    // Runs one command line; true when it succeeded. Called on a thread per connection.
    using Executor = std::function<bool(const std::string& line, std::string& output)>;

    ControlServer(std::string path, Executor executor);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Throws std::runtime_error when the path is taken by a live simulator or cannot be bound.
    void start();
    void stop();

private:
    void serve(int fd);

    const std::string path_;
    const Executor executor_;
    ConnectionServer server_;
};

// Sends one command line to the simulator listening on `path`; fills `output` with its answer.
// Returns 0 when the command succeeded, 1 when it failed, 2 when no simulator answered.
int sendControl(const std::string& path, const std::string& line, std::string& output);

}  // namespace sim::cli

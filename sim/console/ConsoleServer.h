#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/console/Follower.h"

namespace httplib {
class Server;
}

namespace sim::console {

// The router console: a page served on 127.0.0.1 only, and the API behind it, which drives the
// simulator through its control socket as the command line does (every action a control
// command, journalled as any). Requests whose Host or Origin is not the console's own are
// refused with 403. POST /api/scenario runs a scenario in the session (`scenario FILE`), whose
// steps then show in the state. GET /api/events is a stream of server-sent events: "line" (a
// journal line, its number as the event's id), "state" (the `state` command's output, when it
// changed) and "simulator" ("running" or "ended").
class ConsoleServer {
public:
    explicit ConsoleServer(std::string controlSocket);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Binds 127.0.0.1:PORT (0: a free port) and serves on threads that take no signals. Throws
    // std::runtime_error when the port cannot be bound.
    void start(uint16_t port);
    void stop();
    // "http://127.0.0.1:PORT/"
    std::string address() const;

private:
    void addRoutes();
    // Runs one control command; what the page is told as JSON: {"ok":..,"output":".."}.
    std::string command(const std::string& line, bool& answered);
    // A scratch file, or directory, beside the control socket, which the simulator sees at the
    // same path.
    std::string scratchFile() const;
    std::string scratchDirectory() const;

    const std::string socket_;
    uint16_t port_ = 0;
    Follower follower_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace sim::console

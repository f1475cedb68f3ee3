#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace sim {

// Accepts connections on a listening socket and serves each on a thread of its own; threads of
// ended connections are reaped as new ones arrive. Shared by the router's services and the
// simulator's control socket.
class ConnectionServer {
public:
    // The name of every thread the server runs (at most 15 characters).
    static constexpr const char* kThreadName = "sim-connection";

    // Serves one connection; the server closes the descriptor once it returns.
    using Serve = std::function<void(int fd)>;

    ConnectionServer() = default;
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Takes ownership of the bound, listening `listenFd` (closed on failure too). Throws
    // std::system_error when the wake-up pipe cannot be made.
    void start(int listenFd, Serve serve);
    // Stops accepting, shuts down every open connection so its reads end, joins every thread and
    // closes the listening socket. Idempotent.
    void stop();
    bool running() const { return acceptThread_.joinable(); }

private:
    struct Connection {
        int fd = -1;
        bool done = false;
        std::thread thread;
    };

    void acceptLoop();
    void serveConnection(Connection* connection);

    Serve serve_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<Connection> connections_;
};

// Sends all of `data` on the connection `fd` (no SIGPIPE); false when the peer went away.
bool sendAll(int fd, const char* data, size_t size);

}  // namespace sim

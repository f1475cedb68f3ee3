/*
 * Serves the connections of a listening socket with one accept thread and a further thread per
 * connection. start() launches acceptLoop(), which polls the socket together with a pipe; stop()
 * shuts the open connections down, then writes a byte to that pipe to end the loop. A connection
 * is added, marked done or shut down under mutex_, which keeps the threads agreed on which
 * descriptors are still open.
 */
#include "sim/ConnectionServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sim {

// send() may take only part of the data, so the loop moves on by what went out: of 10 bytes with 4
// sent, 6 remain.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

ConnectionServer::~ConnectionServer() { stop(); }

void ConnectionServer::start(int listenFd, Serve serve) {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        // Saved first, because close() may overwrite errno.
        int error = errno;
        ::close(listenFd);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    serve_ = std::move(serve);
    listenFd_ = listenFd;
    stopping_ = false;
    acceptThread_ = std::thread(&ConnectionServer::acceptLoop, this);
}

void ConnectionServer::stop() {
    if (!acceptThread_.joinable()) return;
    {
        // One lock covers the flag and the shutdowns: a connection accepted meanwhile is either
        // listed and shut down here, or acceptLoop() sees stopping_ and closes it.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Connection& connection : connections_) {
            if (!connection.done) ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    char wake = 0;
    (void)!::write(wakePipe_[1], &wake, 1);
    // Joined first and without the lock: only this thread changes the list's entries while
    // running, and serveConnection() needs the lock to finish.
    acceptThread_.join();
    for (Connection& connection : connections_) connection.thread.join();
    connections_.clear();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
}

void ConnectionServer::acceptLoop() {
    // Named so that tests can tell the simulator's threads from the plug-in's; the connection
    // threads inherit the name.
    ::prctl(PR_SET_NAME, kThreadName);
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        if (stopping_) {
            ::close(fd);
            return;
        }
        // A list keeps its elements' addresses, so the pointer given to the thread survives later
        // insertions and erasures.
        connections_.emplace_back();
        Connection* connection = &connections_.back();
        connection->fd = fd;
        connection->thread = std::thread(&ConnectionServer::serveConnection, this, connection);
    }
}

void ConnectionServer::serveConnection(Connection* connection) {
    serve_(connection->fd);
    // Closed under the lock, so stop() never shuts down a descriptor number reused elsewhere.
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(connection->fd);
    connection->done = true;
}

}  // namespace sim

#include "sim/cli/Control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim::cli {
namespace {

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool writeAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// Reads until the peer shuts down its side, or until `limit` bytes.
std::string readAll(int fd, size_t limit) {
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

void setTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

ControlServer::ControlServer(std::string path, Executor executor)
    : path_(std::move(path)), executor_(std::move(executor)) {}

ControlServer::~ControlServer() { stop(); }

void ControlServer::start() {
    sockaddr_un address;
    if (!fillAddress(path_, address)) {
        throw std::runtime_error("control socket path too long: " + path_);
    }
    std::string ignored;
    if (sendControl(path_, "ping", ignored) != 2) {
        throw std::runtime_error("a simulator already runs with the control socket " + path_ +
                                 " (give another --state)");
    }
    ::unlink(path_.c_str());  // a socket left by a simulator that was killed
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = ::umask(077);
    bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 16) != 0) {
        std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on " + path_ + ": " + reason);
    }
    server_.start(fd, [this](int connection) { serve(connection); });
}

void ControlServer::stop() {
    if (!server_.running()) return;
    server_.stop();
    ::unlink(path_.c_str());
}

void ControlServer::serve(int fd) {
    setTimeout(fd, 5);
    std::string line = readAll(fd, 1 << 20);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string output;
    bool ok = false;
    if (line == "ping") {
        ok = true;
    } else {
        try {
            ok = executor_(line, output);
        } catch (const std::exception& error) {
            output = error.what();
        }
    }
    setTimeout(fd, 60);
    writeAll(fd, std::string(ok ? "ok\n" : "failed\n") + output);
}

int sendControl(const std::string& path, const std::string& line, std::string& output) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return 2;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 2;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !writeAll(fd, line + "\n")) {
        ::close(fd);
        return 2;
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer = readAll(fd, 64u << 20);
    ::close(fd);
    size_t end = answer.find('\n');
    if (end == std::string::npos) return 2;
    output = answer.substr(end + 1);
    return answer.compare(0, end, "ok") == 0 ? 0 : 1;
}

}  // namespace sim::cli

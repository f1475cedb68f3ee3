#include "sim/cli/Control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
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

std::runtime_error alreadyRuns(const std::string& path) {
    return std::runtime_error("a simulator already runs with the control socket " + path +
                              " (give another --state)");
}

bool sameFile(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void setTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

ControlServer::ControlServer(std::string path, Executor executor, bool ownDirectory)
    : path_(std::move(path)),
      lockPath_(path_ + ".lock"),
      executor_(std::move(executor)),
      ownDirectory_(ownDirectory) {}

ControlServer::~ControlServer() { stop(); }

// Pinging the socket and replacing one that does not answer is a race between two simulators
// starting at once (both find it silent, one removes the other's fresh socket); the lock makes
// the three steps one simulator's at a time.
void ControlServer::lock() {
    const std::string directory = path_.substr(0, path_.rfind('/'));
    // A simulator that stops removes its lock file and, when the directory was its own, the
    // directory too: either may vanish between the steps below, which are then tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (ownDirectory_ && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create " + directory + ": " + std::strerror(errno));
        }
        int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == ENOENT && ownDirectory_) continue;
            throw std::runtime_error("cannot create " + lockPath_ + ": " + std::strerror(errno));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) throw alreadyRuns(path_);
            throw std::runtime_error("cannot lock " + lockPath_ + ": " + std::strerror(error));
        }
        if (sameFile(fd, lockPath_)) {
            lockFd_ = fd;
            return;
        }
        ::close(fd);  // the file its last holder removed: take the one that replaced it
    }
    throw std::runtime_error("cannot lock " + lockPath_ + ": it keeps being removed");
}

void ControlServer::unlock() {
    if (lockFd_ < 0) return;
    ::unlink(lockPath_.c_str());  // while held: whoever opened it before sees it is gone
    ::close(lockFd_);
    lockFd_ = -1;
    if (ownDirectory_) ::rmdir(path_.substr(0, path_.rfind('/')).c_str());  // when empty
}

void ControlServer::start() {
    sockaddr_un address;
    if (!fillAddress(path_, address)) {
        throw std::runtime_error("control socket path too long: " + path_);
    }
    lock();
    try {
        std::string ignored;
        // One that holds no lock: a simulator of an older version.
        if (sendControl(path_, "ping", ignored) != 2) throw alreadyRuns(path_);
        ::unlink(path_.c_str());  // a socket left by a simulator that was killed
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        mode_t old = ::umask(077);
        bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::umask(old);
        if (!bound || ::listen(fd, 16) != 0) {
            std::string reason = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot listen on " + path_ + ": " + reason);
        }
        server_.start(fd, [this](int connection) { serve(connection); });
    } catch (...) {
        unlock();
        throw;
    }
}

void ControlServer::stop() {
    if (!server_.running()) return;
    server_.stop();
    ::unlink(path_.c_str());
    unlock();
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

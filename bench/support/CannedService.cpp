/*
 * Answers framed requests on a loopback port with replies encoded in advance, so little of a
 * measured call goes into producing them. answer() must come before start(), because the serving
 * thread reads the list of replies without a lock. That thread takes one connection at a time and
 * answers its requests until the client leaves or stalls. stop() ends the thread, and the
 * destructor calls it too.
 */
#include "bench/support/CannedService.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "bench/support/Frames.h"

namespace bench {

CannedService::CannedService(uint16_t port, std::string defaultReply)
    : port_(port), defaultFrame_(replyFrame(defaultReply)) {}

CannedService::~CannedService() { stop(); }

void CannedService::answer(std::string needle, const std::string& reply) {
    frames_.emplace_back(std::move(needle), replyFrame(reply));
}

void CannedService::start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopback(port_);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 512) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("cannot listen on port " + std::to_string(port_));
    }
    thread_ = std::thread([this] { serve(); });
}

void CannedService::stop() {
    // Makes stop() harmless before start() and when called twice.
    if (!thread_.joinable()) return;
    // Set before the shutdown, so that serve() sees it when accept4 fails and returns instead of
    // trying again.
    stopping_ = true;
    // Wakes the blocked accept().
    ::shutdown(listenFd_, SHUT_RDWR);
    // The descriptor is closed after the join, so its number cannot be reused while the thread
    // still accepts on it.
    thread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

void CannedService::serve() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        serveConnection(fd);
        ::close(fd);
    }
}

void CannedService::serveConnection(int fd) {
    // A client that stalls cannot hold the service for long.
    timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string payload;
    while (readFrame(fd, payload)) {
        const std::string* frame = &defaultFrame_;
        if (auto text = messageText(payload)) {
            // The first match in the order of the answer() calls wins, so a narrow text must be
            // added before a broader one.
            for (const auto& [needle, reply] : frames_) {
                if (text->find(needle) != std::string::npos) {
                    frame = &reply;
                    break;
                }
            }
        }
        if (!writeAll(fd, *frame)) return;
        ++served_;
    }
}

}  // namespace bench

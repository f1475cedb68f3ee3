#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace testing_support {

// A plain TCP client that sends exact bytes and reads whole frames, for wire tests.
class RawClient {
public:
    explicit RawClient(uint16_t port, const char* address = "127.0.0.1")
        : RawClient(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), port, address) {}
    // Connects `socket`, made beforehand, and owns it from now on.
    RawClient(int socket, uint16_t port, const char* address = "127.0.0.1") : fd_(socket) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &peer.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    int descriptor() const { return fd_; }

    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The payload of the next frame, or nothing when the peer closes or the wait runs out.
    std::optional<std::string> readFrame(int timeoutMs = 5000) {
        std::string length;
        if (!read(4, length, timeoutMs)) return std::nullopt;
        uint32_t size;
        std::memcpy(&size, length.data(), 4);
        std::string payload;
        if (!read(ntohl(size), payload, timeoutMs)) return std::nullopt;
        return payload;
    }

    // True when the peer closes the connection (end of file or reset) within the wait.
    bool closedByPeer(int timeoutMs = 5000) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    bool read(size_t size, std::string& out, int timeoutMs) {
        out.clear();
        while (out.size() < size) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, timeoutMs) <= 0) return false;
            char buffer[4096];
            size_t want = std::min(sizeof buffer, size - out.size());
            ssize_t got = ::recv(fd_, buffer, want, 0);
            if (got <= 0) return false;
            out.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace testing_support

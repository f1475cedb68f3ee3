#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// A lean stand-in for PluginCenter or DataCenter on 127.0.0.1: one thread that takes one
// connection at a time and answers every `request` frame with a reply chosen by the first
// `needle` its text contains (else the default), all replies encoded once up front. Serving
// costs the same whoever calls, so the clients it serves can be compared on it.
class CannedService {
public:
    CannedService(uint16_t port, std::string defaultReply);
    ~CannedService();
    CannedService(const CannedService&) = delete;
    CannedService& operator=(const CannedService&) = delete;

    // Only before start().
    void answer(std::string needle, const std::string& reply);
    // Binds and serves; throws std::runtime_error when the port is taken.
    void start();
    void stop();

    // Calls answered so far.
    uint64_t served() const { return served_.load(); }

private:
    void serve();
    void serveConnection(int fd);

    const uint16_t port_;
    std::string defaultFrame_;
    std::vector<std::pair<std::string, std::string>> frames_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> served_{0};
    std::thread thread_;
};

}  // namespace bench

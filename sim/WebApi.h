#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace sim {

struct WebReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};
    bool neverAnswer = false;  // hold the request until the web API stops
    // When larger than the body: the body followed by blanks up to this many bytes, made as it
    // is sent, so a huge reply costs the web API no memory.
    size_t paddedTo = 0;
};

// One HTTP request as the web API received it.
struct WebExchange {
    std::string method;
    std::string path;
    std::string query;  // the raw text after "?", empty when there is none
    std::multimap<std::string, std::string> headers;
    std::string body;
};

// The router's local web API on 127.0.0.1 (port 80): scripted answers per path, any method,
// and a journal of every request. Paths without an answer get 404. Thread-safe.
class WebApi {
public:
    // Sees every request once it has been answered: the request, the reply and the time taken.
    // Runs on the server's thread without the web API's lock.
    using Observer =
        std::function<void(const WebExchange&, const WebReply&, std::chrono::microseconds elapsed)>;

    explicit WebApi(uint16_t port = 80);
    ~WebApi();
    WebApi(const WebApi&) = delete;
    WebApi& operator=(const WebApi&) = delete;

    // Binds and serves on a thread of its own; throws std::runtime_error when it cannot bind.
    void start();
    void stop();
    bool running() const { return thread_.joinable(); }

    // Every answer comes this much later, on top of the route's own delay; zero, the default,
    // adds nothing.
    void setLatency(std::chrono::milliseconds latency);
    std::chrono::milliseconds latency() const;

    void route(const std::string& path, WebReply reply);
    void reset();
    void observe(Observer observer);
    // Keeps at most `requests` requests in the journal, dropping the oldest; 0 keeps all.
    void limitJournal(size_t requests);
    std::vector<WebExchange> requests() const;
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

private:
    const uint16_t port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, WebReply> routes_;
    std::vector<WebExchange> journal_;
    Observer observer_;
    size_t journalLimit_ = 0;
    std::chrono::milliseconds latency_{0};
};

}  // namespace sim

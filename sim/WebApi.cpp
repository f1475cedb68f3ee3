/*
 * Answers HTTP requests on the loopback host from a table of scripted replies, and records each
 * one it handles. start() binds the port in the caller's thread, so a taken port fails there, and
 * then hands the server to a thread that stop() joins. Request handlers share the routes, journal,
 * observer, latency and stop flag with the callers of the other methods, all under mutex_. The
 * condition changed_ serves two kinds of waiter: callers waiting for requests to arrive, and
 * handlers holding back an answer until its delay is over or the web API stops.
 */
#include "sim/WebApi.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace sim {
namespace {

// The reply's body, then blanks up to its padded size, in pieces of at most a megabyte.
void setPaddedContent(httplib::Response& response, const WebReply& reply) {
    // Copied into the provider because httplib calls it while sending, after the handler and its
    // reply are gone.
    const std::string body = reply.body;
    response.set_content_provider(reply.paddedTo, reply.contentType.c_str(),
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      std::string piece;
                                      // Past the body the piece stays empty and becomes all
                                      // blanks. With a 10-byte body padded to 3,000,000, the first
                                      // piece is 1,048,576 bytes: the body, then blanks. The next
                                      // call starts at offset 1,048,576.
                                      if (offset < body.size()) piece = body.substr(offset, length);
                                      piece.resize(std::min<size_t>(length, 1 << 20), ' ');
                                      return sink.write(piece.data(), piece.size());
                                  });
}

}  // namespace

WebApi::WebApi(uint16_t port) : port_(port) {}

WebApi::~WebApi() { stop(); }

void WebApi::start() {
    if (thread_.joinable()) return;
    server_ = std::make_unique<httplib::Server>();
    auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        auto started = std::chrono::steady_clock::now();
        WebExchange exchange{request.method, request.path, {}, {}, request.body};
        auto mark = request.target.find('?');
        if (mark != std::string::npos) exchange.query = request.target.substr(mark + 1);
        exchange.headers.insert(request.headers.begin(), request.headers.end());
        // Stands unless a route for exactly this path replaces it below.
        WebReply reply{404, "not emulated: " + request.path, "text/plain"};
        Observer observer;
        {
            // A unique_lock, since the waits below must release the mutex: other requests go on
            // being served while this one is held back.
            std::unique_lock<std::mutex> lock(mutex_);
            // A copy, so that the observer can be called after the lock is released even if
            // observe() replaces it meanwhile.
            observer = observer_;
            journal_.push_back(exchange);
            if (journalLimit_ > 0 && journal_.size() > journalLimit_) {
                journal_.erase(
                    journal_.begin(),
                    journal_.begin() + static_cast<long>(journal_.size() - journalLimit_));
            }
            auto found = routes_.find(request.path);
            if (found != routes_.end()) reply = found->second;
            changed_.notify_all();
            if (reply.neverAnswer) {
                changed_.wait(lock, [this] { return stopping_; });
                return;
            }
            // True means the web API is stopping, and the handler leaves without filling in the
            // scripted reply. Other notifications, such as a new request's, do not cut the delay
            // short.
            if (changed_.wait_for(lock, reply.delay + latency_, [this] { return stopping_; }))
                return;
        }
        response.status = reply.status;
        if (reply.paddedTo > reply.body.size()) {
            setPaddedContent(response, reply);
        } else {
            response.set_content(reply.body, reply.contentType.c_str());
        }
        if (observer) {
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started);
            // The response is already filled in here, so an observer that throws cannot change it.
            // The time passed includes the delays but not the sending, which follows the handler's
            // return.
            try {
                observer(exchange, reply, elapsed);
            } catch (...) {
            }
        }
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    if (!server_->bind_to_port("127.0.0.1", port_)) {
        server_.reset();
        throw std::runtime_error("web API: cannot serve on port " + std::to_string(port_));
    }
    {
        // Cleared before the serving thread exists; after an earlier stop() it would still be true
        // and end every wait at once.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Server::stop() is lost when it comes before the serving loop has started: wait for it.
    for (int waited = 0; !server_->is_running(); ++waited) {
        if (waited == 5000) throw std::runtime_error("web API: serving loop did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WebApi::stop() {
    if (!thread_.joinable()) return;
    {
        // Set under the mutex, so that a handler about to wait cannot miss it. Held handlers must
        // be let go before the join, which would otherwise wait for them.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
    server_.reset();
}

void WebApi::setLatency(std::chrono::milliseconds latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = latency;
}

std::chrono::milliseconds WebApi::latency() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latency_;
}

void WebApi::route(const std::string& path, WebReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(reply);
}

void WebApi::reset() {
    // The observer, latency and journal limit outlive a reset.
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.clear();
    journal_.clear();
}

void WebApi::observe(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void WebApi::limitJournal(size_t requests) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect when the next request is recorded; the journal is not shortened here.
    journalLimit_ = requests;
}

std::vector<WebExchange> WebApi::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

bool WebApi::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts what the journal holds now, not all requests ever made: with a limit of 10, waiting
    // for 11 runs into the timeout.
    return changed_.wait_for(lock, timeout, [&] { return journal_.size() >= count; });
}

}  // namespace sim

#include "sim/WebApi.h"

#include <httplib.h>

#include <stdexcept>

namespace sim {

WebApi::WebApi(uint16_t port) : port_(port) {}

WebApi::~WebApi() { stop(); }

void WebApi::start() {
    if (thread_.joinable()) return;
    server_ = std::make_unique<httplib::Server>();
    auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        WebExchange exchange{request.method, request.path, {}, {}, request.body};
        auto mark = request.target.find('?');
        if (mark != std::string::npos) exchange.query = request.target.substr(mark + 1);
        exchange.headers.insert(request.headers.begin(), request.headers.end());
        WebReply reply{404, "not emulated: " + request.path, "text/plain"};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            journal_.push_back(std::move(exchange));
            auto found = routes_.find(request.path);
            if (found != routes_.end()) reply = found->second;
            changed_.notify_all();
            if (reply.neverAnswer) {
                changed_.wait(lock, [this] { return stopping_; });
                return;
            }
            if (changed_.wait_for(lock, reply.delay, [this] { return stopping_; })) return;
        }
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType.c_str());
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    if (!server_->bind_to_port("127.0.0.1", port_)) {
        server_.reset();
        throw std::runtime_error("web API: cannot serve on port " + std::to_string(port_));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // httplib's stop() does nothing until the loop runs: a stop() that came sooner would leave
    // the loop waiting in accept() for ever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WebApi::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
    server_.reset();
}

void WebApi::route(const std::string& path, WebReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(reply);
}

void WebApi::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.clear();
    journal_.clear();
}

std::vector<WebExchange> WebApi::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

bool WebApi::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return journal_.size() >= count; });
}

}  // namespace sim

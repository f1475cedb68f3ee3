#pragma once

#include <qlrouter/DataCenter.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/Plugin.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/RawClient.h"

namespace testing_support {

// True once a TCP connection to address:port succeeds, within the wait.
inline bool waitUntilAccepting(uint16_t port,
                               std::chrono::milliseconds wait = std::chrono::seconds(5),
                               const char* address = "127.0.0.1") {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (RawClient(port, address).connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A framed, binary DataCenter client as the router uses it, on one connection; calls fail after
// 5 s without an answer.
class EndpointClient {
public:
    explicit EndpointClient(int port = 10000) {
        auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
        socket->setConnTimeout(2000);
        socket->setRecvTimeout(5000);
        socket->setSendTimeout(5000);
        transport_ = std::make_shared<apache::thrift::transport::TFramedTransport>(socket);
        client_ = std::make_unique<datacenter::DataCenterClient>(
            std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport_, 0, 0, false,
                                                                        true));
        transport_->open();
    }
    ~EndpointClient() {
        try {
            transport_->close();
        } catch (...) {
        }
    }

    std::string request(const std::string& parameter) {
        std::string result;
        client_->request(result, parameter);
        return result;
    }
    std::string notify(int32_t type, const std::string& parameter) {
        std::string result;
        client_->notify(result, type, parameter);
        return result;
    }

private:
    std::shared_ptr<apache::thrift::transport::TFramedTransport> transport_;
    std::unique_ptr<datacenter::DataCenterClient> client_;
};

// Runs an endpoint (startThrift or DataTransfer::start) on a thread of its own, and stops and
// joins it on stop() or destruction, so no test leaves a loop or a port behind.
class EndpointThread {
public:
    static std::unique_ptr<EndpointThread> plugin() {
        return std::make_unique<EndpointThread>(
            [] { return router::Plugin::sGetInstance()->startThrift(); },
            [] { return router::Plugin::sGetInstance()->stopThrift(); });
    }
    static std::unique_ptr<EndpointThread> dataTransfer(IThriftNotifier* notifier) {
        return std::make_unique<EndpointThread>(
            [notifier] { return router::DataTransfer::start(notifier); },
            [] { return router::DataTransfer::stop(); });
    }

    EndpointThread(std::function<bool()> run, std::function<bool()> stop)
        : stop_(std::move(stop)), thread_([this, run] {
              result_ = run();
              done_ = true;
          }) {}
    ~EndpointThread() { stop(); }
    EndpointThread(const EndpointThread&) = delete;
    EndpointThread& operator=(const EndpointThread&) = delete;

    // Stops the loop with one request and joins; returns what the endpoint's run returned. Call
    // it once the endpoint accepts (waitUntilAccepting) or has ended by itself: its loop then
    // exists, and a loop that exists sees the request whatever it is doing (announcing, binding,
    // serving, moving to the next port). A request before that would find no loop and be lost.
    bool stop() {
        if (thread_.joinable()) {
            if (!done_) stop_();
            thread_.join();
        }
        return result_;
    }
    bool done() const { return done_; }

private:
    std::function<bool()> stop_;
    std::atomic<bool> done_{false};
    std::atomic<bool> result_{false};
    std::thread thread_;
};

}  // namespace testing_support

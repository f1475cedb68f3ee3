#pragma once

#include <qlrouter/Constants.h>
#include <qlrouter/DataCenter.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

// One `request` to a router service under one deadline. Inline: ThriftClient, which the app
// compiles itself, and the library's tools share it.
namespace router::detail {

// A client socket whose connect, reads and writes all count against one deadline: before each
// of them the socket's timeout is set to what is left, so no sequence of slow but steady bytes
// can stretch the call. Past the deadline every operation throws TIMED_OUT.
class DeadlineSocket : public apache::thrift::transport::TSocket {
public:
    DeadlineSocket(const std::string& host, int port, int deadlineMs)
        : TSocket(host, port),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs)) {}

    void open() override {
        setConnTimeout(std::min(kServiceConnectTimeoutMs, remainingMs()));
        TSocket::open();
    }

    uint32_t read(uint8_t* buffer, uint32_t length) override {
        setRecvTimeout(remainingMs());
        return TSocket::read(buffer, length);
    }

    // TSocket::write would keep sending under one timeout for as long as the peer takes a byte
    // now and then; here every partial send gets only what is left.
    void write(const uint8_t* buffer, uint32_t length) override {
        while (length > 0) {
            setSendTimeout(remainingMs());
            const uint32_t sent = write_partial(buffer, length);
            if (sent == 0) throw timedOut();
            buffer += sent;
            length -= sent;
        }
    }

private:
    static apache::thrift::transport::TTransportException timedOut() {
        return apache::thrift::transport::TTransportException(
            apache::thrift::transport::TTransportException::TIMED_OUT, "service call deadline");
    }

    // At least 1: a socket timeout of 0 would mean no timeout at all.
    int remainingMs() const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw timedOut();
        return static_cast<int>(left.count());
    }

    const std::chrono::steady_clock::time_point end_;
};

// One `request` on the service at `port` of the loopback host, given up after `deadlineMs`.
// Returns the reply text, or the empty text on any failure. Never throws, never writes.
inline std::string callService(int port, const std::string& request, int deadlineMs) {
    using apache::thrift::protocol::TBinaryProtocol;
    using apache::thrift::transport::TFramedTransport;
    try {
        auto socket = std::make_shared<DeadlineSocket>(kServiceHost, port, deadlineMs);
        auto transport = std::make_shared<TFramedTransport>(socket);
        // Strings and containers no longer than a frame, non-strict reading, strict writing.
        auto protocol = std::make_shared<TBinaryProtocol>(transport, kMaxMessageBytes,
                                                          kMaxMessageBytes, false, true);
        datacenter::DataCenterClient client(protocol);
        transport->open();
        std::string reply;
        client.request(reply, request);
        transport->close();
        return reply;
    } catch (...) {
        return std::string();
    }
}

}  // namespace router::detail

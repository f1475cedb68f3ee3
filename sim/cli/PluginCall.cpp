/*
 * Makes one Thrift call over a fresh connection to the plug-in's local port and turns the outcome
 * into a PluginAnswer. The two public functions differ only in the client method their lambda
 * runs; call does the connecting, timing and error handling around it. Failures come back as text
 * in error, with ok left false.
 */
#include "sim/cli/PluginCall.h"

#include <qlrouter/DataCenter.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include <functional>

namespace sim::cli {
namespace {

PluginAnswer call(int port, std::chrono::milliseconds timeout,
                  const std::function<void(datacenter::DataCenterClient&, std::string&)>& body) {
    using apache::thrift::transport::TTransportException;
    PluginAnswer answer;
    auto started = std::chrono::steady_clock::now();
    try {
        auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
        // The limit holds for connecting, each send and each receive separately, so the whole call
        // may last longer than timeout.
        int ms = static_cast<int>(timeout.count());
        socket->setConnTimeout(ms);
        socket->setSendTimeout(ms);
        socket->setRecvTimeout(ms);
        auto transport = std::make_shared<apache::thrift::transport::TFramedTransport>(socket);
        auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport);
        datacenter::DataCenterClient client(protocol);
        try {
            transport->open();
        } catch (const TTransportException& error) {
            // Any transport error while opening sets refused, which tells the caller that no
            // request was sent. The rethrow leaves the error text to the outer handler.
            answer.refused = true;
            throw;
        }
        body(client, answer.reply);
        transport->close();
        // Set last, so an exception from body or close leaves ok false.
        answer.ok = true;
    } catch (const TTransportException& error) {
        // Whole seconds: 5000 ms reads as 5 s.
        answer.error = error.getType() == TTransportException::TIMED_OUT
                           ? "the plug-in did not answer within " +
                                 std::to_string(timeout.count() / 1000) + " s"
                           : error.what();
    } catch (const std::exception& error) {
        answer.error = error.what();
    }
    // Measured on success and failure alike, connecting included.
    answer.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    return answer;
}

}  // namespace

PluginAnswer callPluginRequest(int port, const std::string& parameter,
                               std::chrono::milliseconds timeout) {
    return call(port, timeout, [&](datacenter::DataCenterClient& client, std::string& reply) {
        client.request(reply, parameter);
    });
}

PluginAnswer callPluginNotify(int port, int type, const std::string& parameter,
                              std::chrono::milliseconds timeout) {
    return call(port, timeout, [&](datacenter::DataCenterClient& client, std::string& reply) {
        client.notify(reply, type, parameter);
    });
}

}  // namespace sim::cli

/*
 * Puts an Acceptor between Thrift's server and the listening socket; listen() must succeed before
 * acceptImpl(), which uses the acceptor unchecked.
 */
#include "runtime/EndpointSocket.h"

#include <qlrouter/Constants.h>

namespace router::detail {

EndpointSocket::EndpointSocket(int port, event_base* base, ConnectionTable& table)
    : TNonblockingServerSocket(kEndpointAddress, port), base_(base), table_(table) {}

// The acceptor goes before the listening socket closes.
EndpointSocket::~EndpointSocket() { acceptor_.reset(); }

void EndpointSocket::listen() {
    TNonblockingServerSocket::listen();
    // Qualified call: this class's getSocketFD() would return THRIFT_INVALID_SOCKET here, since
    // acceptor_ is still null on a first listen().
    acceptor_ = std::make_unique<Acceptor>(base_, TNonblockingServerSocket::getSocketFD(), table_);
}

THRIFT_SOCKET EndpointSocket::getSocketFD() {
    return acceptor_ ? acceptor_->handoffDescriptor() : THRIFT_INVALID_SOCKET;
}

std::shared_ptr<apache::thrift::transport::TSocket> EndpointSocket::acceptImpl() {
    return acceptor_->take();
}

}  // namespace router::detail

#pragma once

#include <thrift/transport/TNonblockingServerSocket.h>

#include <memory>

#include "runtime/Acceptor.h"
#include "runtime/ConnectionTable.h"

struct event_base;

namespace router::detail {

// The endpoint's server transport: binds the IPv4 loopback address only, and accepts through an
// Acceptor on `base` (the server's event base) rather than Thrift's accept, into connections that
// `table` follows. Thrift listens on the acceptor's handoff descriptor instead of the listening
// socket, and closes that one; the listening socket is closed only by this object, so no
// descriptor is closed twice.
class EndpointSocket : public apache::thrift::transport::TNonblockingServerSocket {
public:
    EndpointSocket(int port, event_base* base, ConnectionTable& table);
    ~EndpointSocket() override;

    void listen() override;
    THRIFT_SOCKET getSocketFD() override;

protected:
    std::shared_ptr<apache::thrift::transport::TSocket> acceptImpl() override;

private:
    event_base* const base_;
    ConnectionTable& table_;
    std::unique_ptr<Acceptor> acceptor_;
};

}  // namespace router::detail

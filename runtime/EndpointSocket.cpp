#include "runtime/EndpointSocket.h"

#include <qlrouter/Constants.h>
#include <thrift/transport/TSocket.h>

namespace router::detail {
namespace {

using apache::thrift::transport::TSocket;

// A connection whose bytes the table follows. A frame the budget refuses reads as the end of the
// stream, so the server closes the connection as it does for a peer that left.
class AccountedSocket : public TSocket {
public:
    AccountedSocket(ConnectionTable& table, ConnectionTable::Handle connection)
        : TSocket(ConnectionTable::descriptor(connection)),
          table_(table),
          connection_(connection) {}
    ~AccountedSocket() override { leave(); }

    uint32_t read(uint8_t* buffer, uint32_t length) override {
        const uint32_t got = TSocket::read(buffer, length);
        if (open_ && got > 0 && !table_.received(connection_, buffer, got)) return 0;
        return got;
    }
    uint32_t write_partial(const uint8_t* buffer, uint32_t length) override {
        const uint32_t sent = TSocket::write_partial(buffer, length);
        if (open_) table_.sent(connection_, buffer, length, sent);
        return sent;
    }
    void close() override {
        leave();
        TSocket::close();
    }

private:
    void leave() {
        if (open_) table_.remove(connection_);
        open_ = false;
    }

    ConnectionTable& table_;
    const ConnectionTable::Handle connection_;
    bool open_ = true;
};

}  // namespace

EndpointSocket::EndpointSocket(int port, event_base* base, ConnectionTable& table)
    : TNonblockingServerSocket(kEndpointAddress, port), base_(base), table_(table) {}

// The acceptor goes before the listening socket closes.
EndpointSocket::~EndpointSocket() { acceptor_.reset(); }

void EndpointSocket::listen() {
    TNonblockingServerSocket::listen();
    acceptor_ = std::make_unique<Acceptor>(base_, TNonblockingServerSocket::getSocketFD(), table_);
}

THRIFT_SOCKET EndpointSocket::getSocketFD() {
    return acceptor_ ? acceptor_->handoffDescriptor() : THRIFT_INVALID_SOCKET;
}

std::shared_ptr<TSocket> EndpointSocket::acceptImpl() {
    return std::make_shared<AccountedSocket>(table_, acceptor_->take());
}

}  // namespace router::detail

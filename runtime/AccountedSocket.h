#pragma once

#include <thrift/transport/TSocket.h>

#include "runtime/ConnectionTable.h"

namespace router::detail {

// An accepted connection whose bytes `table` follows; it owns the descriptor from now on. A frame
// the budget refuses reads as the end of the stream, so the server closes the connection as it
// does for a peer that left. Used on the server's I/O thread only.
class AccountedSocket : public apache::thrift::transport::TSocket {
public:
    AccountedSocket(ConnectionTable& table, int fd);
    ~AccountedSocket() override;

    uint32_t read(uint8_t* buffer, uint32_t length) override;
    uint32_t write_partial(const uint8_t* buffer, uint32_t length) override;
    void close() override;

private:
    void leave();

    ConnectionTable& table_;
    ConnectionTable::Connection connection_;
    bool inTable_ = true;
};

}  // namespace router::detail

/*
 * Reports a Thrift socket's reads and writes to the connection table, from add() in the
 * constructor until leave(), which close() and the destructor share.
 */
#include "runtime/AccountedSocket.h"

namespace router::detail {

AccountedSocket::AccountedSocket(ConnectionTable& table, int fd)
    : TSocket(fd), table_(table), connection_(fd) {
    table_.add(connection_);
}

AccountedSocket::~AccountedSocket() { leave(); }

uint32_t AccountedSocket::read(uint8_t* buffer, uint32_t length) {
    const uint32_t got = TSocket::read(buffer, length);
    if (inTable_ && got > 0 && !table_.received(connection_, buffer, got)) return 0;
    return got;
}

uint32_t AccountedSocket::write_partial(const uint8_t* buffer, uint32_t length) {
    const uint32_t sent = TSocket::write_partial(buffer, length);
    if (inTable_) table_.sent(connection_, buffer, length, sent);
    return sent;
}

void AccountedSocket::close() {
    leave();
    TSocket::close();
}

void AccountedSocket::leave() {
    if (inTable_) table_.remove(connection_);
    // The destructor may follow close(), so the flag lets only the first leave() unlink the
    // connection.
    inTable_ = false;
}

}  // namespace router::detail

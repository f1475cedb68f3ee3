#pragma once

#include <thrift/transport/TSocket.h>

#include <memory>
#include <vector>

#include "runtime/ConnectionTable.h"

struct event;
struct event_base;

namespace router::detail {

// Accepts the endpoint's connections with a listening event of its own, so that no failure of
// accept() reaches Thrift: Thrift's server throws out of its libevent callback when accept()
// fails, which ends its loop, and where libevent has no unwind tables (Debian's mipsel build)
// ends the process. A failure is handled here instead: out of descriptors, a reserve descriptor
// is freed to accept the waiting connection and close it at once; with no reserve, or out of
// memory, accepting pauses for kEndpointAcceptRetryMs. Accepted connections go into the table
// (within its connection bound) and wait, with their socket objects already made, for the server,
// which listens on handoffDescriptor() instead of the listening socket and is woken through it or
// by having its event activated. Nothing here throws once constructed; everything runs on the I/O
// thread of `base`.
class Acceptor {
public:
    // Throws std::system_error when its descriptors or events cannot be made.
    Acceptor(event_base* base, int listening, ConnectionTable& table);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // An event descriptor, readable while connections wait that no activation of the server's
    // event covers. The server takes it over and closes it; the acceptor never does.
    int handoffDescriptor() const { return handoff_; }
    // The next waiting connection, for the server's accept once it has been woken for one.
    std::shared_ptr<apache::thrift::transport::TSocket> take();

private:
    static void onListening(int, short, void* self);
    static void onRetry(int, short, void* self);
    static void onDeadlineCheck(int, short, void* self);
    void release();
    void acceptWaiting();
    void handOver();
    // False when it was turned away (closed).
    bool admit(int fd);
    bool turnAwayWithReserve();
    void pause();
    void keepReserve();

    event_base* const base_;
    ConnectionTable& table_;
    const int listening_;
    int handoff_ = -1;
    int reserve_ = -1;
    int clock_ = -1;           // a timer descriptor that ticks the deadline checks
    event* server_ = nullptr;  // the server's event on the handoff descriptor, once found
    bool activated_ = false;   // server_ made active for one waiting connection not counted
    event* listen_ = nullptr;
    event* retry_ = nullptr;
    event* deadlines_ = nullptr;
    // Connections waiting for the server, from next_ on; emptied, it keeps its room, so that a
    // connection costs no allocation here.
    std::vector<std::shared_ptr<apache::thrift::transport::TSocket>> waiting_;
    size_t next_ = 0;
};

}  // namespace router::detail

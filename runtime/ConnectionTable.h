#pragma once

#include <cstddef>
#include <cstdint>

namespace router::detail {

// The connections of one endpoint and the frame bytes they hold, against the endpoint's bounds
// (kEndpointMaxConnections, kEndpointMaxBufferedBytes, kEndpointFrameTimeoutMs). It follows each
// connection's byte stream as the server reads and writes it, and closes a connection by shutting
// its socket down: the server then reads the end of the stream and closes it itself, so the
// descriptor stays the server's to close. Used on the server's I/O thread only.
class ConnectionTable {
public:
    // One connection's state, kept in the connection's socket object and linked into the table
    // between add() and remove(); only the table reads it.
    class Connection {
    public:
        explicit Connection(int fd) : fd_(fd) {}
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

    private:
        friend class ConnectionTable;
        enum class Phase {
            kAwaitingFrame,  // accepted, no frame yet
            kReceiving,      // a frame under way
            kInCall,         // a whole frame with the server's workers
            kReplying,       // its reply under way
            kIdle,           // between calls
        };
        const int fd_;
        Connection* previous_ = nullptr;
        Connection* next_ = nullptr;
        Phase phase_ = Phase::kAwaitingFrame;
        bool shutDown_ = false;
        uint8_t header_[4] = {};
        uint32_t headerBytes_ = 0;
        uint32_t frameLeft_ = 0;
        uint32_t reserved_ = 0;  // budget bytes held for its current frame
        uint64_t replyLeft_ = 0;
        uint64_t deadline_ = 0;   // in checks, for the phases that have one
        uint64_t idleSince_ = 0;  // replies sent by any connection before it went idle
    };

    ConnectionTable() = default;
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Makes room for one more connection: at the bound, shuts one down that is not in a call.
    // False when every connection is in a call, so the new one must be turned away.
    bool makeRoom();
    // A connection just accepted, until the server closes it.
    void add(Connection& connection);
    void remove(Connection& connection);

    // `count` bytes read from the connection (in stream order). False when they complete a frame
    // header whose frame does not fit in the budget: the connection must be closed.
    bool received(Connection& connection, const uint8_t* bytes, uint32_t count);
    // `sent` of the `offered` bytes at `bytes` written to the connection; a reply's first write
    // starts with its frame header.
    void sent(Connection& connection, const uint8_t* bytes, uint32_t offered, uint32_t sent);

    // `checks` checks of the deadlines (one every kEndpointDeadlineCheckMs) since the last:
    // shuts the late ones down.
    void checkDeadlines(uint64_t checks);

private:
    using Phase = Connection::Phase;
    static bool hasDeadline(Phase phase) {
        return phase == Phase::kAwaitingFrame || phase == Phase::kReceiving ||
               phase == Phase::kReplying;
    }
    bool reserve(Connection& connection, uint32_t bytes);
    void release(Connection& connection);
    void shutDown(Connection& connection);

    Connection* first_ = nullptr;
    Connection* last_ = nullptr;
    size_t count_ = 0;
    size_t shutDown_ = 0;  // connections shut down that the server has not closed yet
    long buffered_ = 0;
    uint64_t checks_ = 0;
    uint64_t replies_ = 0;
};

}  // namespace router::detail

#include "runtime/ConnectionTable.h"

#include <arpa/inet.h>
#include <qlrouter/Constants.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace router::detail {
namespace {

// A deadline set between two checks falls due at the check that comes a whole timeout after it.
constexpr uint64_t kChecksPerTimeout = kEndpointFrameTimeoutMs / kEndpointDeadlineCheckMs + 1;

uint32_t frameLength(const uint8_t* header) {
    uint32_t length;
    std::memcpy(&length, header, sizeof length);
    return ntohl(length);
}

}  // namespace

bool ConnectionTable::makeRoom() {
    if (connections_.size() - shutDown_ < static_cast<size_t>(kEndpointMaxConnections)) {
        return true;
    }
    // A connection waiting for a frame or a reply to be taken first, the one due first; then the
    // one idle longest.
    Connection* victim = nullptr;
    for (Connection& c : connections_) {
        if (c.shutDown) continue;
        if (hasDeadline(c.phase)) {
            if (!victim || !hasDeadline(victim->phase) || c.deadline < victim->deadline) {
                victim = &c;
            }
        } else if (c.phase == Phase::kIdle) {
            if (!victim || (!hasDeadline(victim->phase) && c.idleSince < victim->idleSince)) {
                victim = &c;
            }
        }
    }
    if (!victim) return false;
    shutDown(*victim);
    return true;
}

ConnectionTable::Handle ConnectionTable::add(int fd) {
    const Connection fresh(fd, checks_ + kChecksPerTimeout);
    if (spare_.empty()) return connections_.insert(connections_.end(), fresh);
    spare_.front() = fresh;
    connections_.splice(connections_.end(), spare_, spare_.begin());
    return std::prev(connections_.end());
}

void ConnectionTable::remove(Handle connection) {
    release(*connection);
    if (connection->shutDown) --shutDown_;
    spare_.splice(spare_.begin(), connections_, connection);
}

bool ConnectionTable::received(Handle connection, const uint8_t* bytes, uint32_t count) {
    Connection& c = *connection;
    if (c.phase != Phase::kReceiving) {
        // A new frame; a call that had no reply holds nothing any more.
        release(c);
        if (c.phase != Phase::kAwaitingFrame) c.deadline = checks_ + kChecksPerTimeout;
        c.phase = Phase::kReceiving;
        c.headerBytes = 0;
    }
    // The server reads a frame's header, then its body, never past its end.
    uint32_t used = 0;
    if (c.headerBytes < sizeof c.header) {
        while (c.headerBytes < sizeof c.header && used < count)
            c.header[c.headerBytes++] = bytes[used++];
        if (c.headerBytes < sizeof c.header) return true;
        c.frameLeft = frameLength(c.header);
        // The server itself closes a connection whose frame is over its limit.
        if (c.frameLeft > static_cast<uint32_t>(kMaxMessageBytes)) return true;
        if (!reserve(c, c.frameLeft + sizeof c.header)) return false;
    }
    c.frameLeft -= std::min(count - used, c.frameLeft);
    if (c.frameLeft == 0) c.phase = Phase::kInCall;
    return true;
}

void ConnectionTable::sent(Handle connection, const uint8_t* bytes, uint32_t offered,
                           uint32_t sent) {
    Connection& c = *connection;
    if (c.phase != Phase::kReplying) {
        if (offered < sizeof c.header) return;
        c.phase = Phase::kReplying;
        c.replyLeft = uint64_t{frameLength(bytes)} + sizeof c.header;
        c.deadline = checks_ + kChecksPerTimeout;
    }
    c.replyLeft -= std::min<uint64_t>(sent, c.replyLeft);
    if (c.replyLeft > 0) return;
    release(c);
    c.phase = Phase::kIdle;
    c.idleSince = ++replies_;
}

void ConnectionTable::checkDeadlines(uint64_t checks) {
    checks_ += checks;
    for (Connection& c : connections_) {
        if (!c.shutDown && hasDeadline(c.phase) && checks_ >= c.deadline) shutDown(c);
    }
}

bool ConnectionTable::reserve(Connection& connection, uint32_t bytes) {
    const long limit =
        bytes <= kEndpointSmallFrameBytes ? kEndpointMaxBufferedBytes : kEndpointLargeFramesBytes;
    if (buffered_ + bytes > limit) return false;
    buffered_ += bytes;
    connection.reserved = bytes;
    return true;
}

void ConnectionTable::release(Connection& connection) {
    buffered_ -= connection.reserved;
    connection.reserved = 0;
}

void ConnectionTable::shutDown(Connection& connection) {
    ::shutdown(connection.fd, SHUT_RDWR);
    connection.shutDown = true;
    ++shutDown_;
}

}  // namespace router::detail

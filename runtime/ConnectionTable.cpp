#include "runtime/ConnectionTable.h"

#include <arpa/inet.h>
#include <qlrouter/Constants.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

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
    if (count_ - shutDown_ < static_cast<size_t>(kEndpointMaxConnections)) return true;
    // A connection waiting for a frame or a reply to be taken first, the one due first; then the
    // one idle longest.
    Connection* victim = nullptr;
    for (Connection* c = first_; c; c = c->next_) {
        if (c->shutDown_) continue;
        if (hasDeadline(c->phase_)) {
            if (!victim || !hasDeadline(victim->phase_) || c->deadline_ < victim->deadline_) {
                victim = c;
            }
        } else if (c->phase_ == Phase::kIdle) {
            if (!victim || (!hasDeadline(victim->phase_) && c->idleSince_ < victim->idleSince_)) {
                victim = c;
            }
        }
    }
    if (!victim) return false;
    shutDown(*victim);
    return true;
}

void ConnectionTable::add(Connection& connection) {
    connection.deadline_ = checks_ + kChecksPerTimeout;
    connection.previous_ = last_;
    (last_ ? last_->next_ : first_) = &connection;
    last_ = &connection;
    ++count_;
}

void ConnectionTable::remove(Connection& connection) {
    release(connection);
    if (connection.shutDown_) --shutDown_;
    (connection.previous_ ? connection.previous_->next_ : first_) = connection.next_;
    (connection.next_ ? connection.next_->previous_ : last_) = connection.previous_;
    --count_;
}

bool ConnectionTable::received(Connection& c, const uint8_t* bytes, uint32_t count) {
    if (c.phase_ != Phase::kReceiving) {
        // A new frame; a call that had no reply holds nothing any more.
        release(c);
        if (c.phase_ != Phase::kAwaitingFrame) c.deadline_ = checks_ + kChecksPerTimeout;
        c.phase_ = Phase::kReceiving;
        c.headerBytes_ = 0;
    }
    // The server reads a frame's header, then its body, never past its end.
    uint32_t used = 0;
    if (c.headerBytes_ < sizeof c.header_) {
        while (c.headerBytes_ < sizeof c.header_ && used < count) {
            c.header_[c.headerBytes_++] = bytes[used++];
        }
        if (c.headerBytes_ < sizeof c.header_) return true;
        c.frameLeft_ = frameLength(c.header_);
        // The server itself closes a connection whose frame is over its limit.
        if (c.frameLeft_ > static_cast<uint32_t>(kMaxMessageBytes)) return true;
        if (!reserve(c, c.frameLeft_ + sizeof c.header_)) return false;
    }
    c.frameLeft_ -= std::min(count - used, c.frameLeft_);
    if (c.frameLeft_ == 0) c.phase_ = Phase::kInCall;
    return true;
}

void ConnectionTable::sent(Connection& c, const uint8_t* bytes, uint32_t offered, uint32_t sent) {
    if (c.phase_ != Phase::kReplying) {
        if (offered < sizeof c.header_) return;
        c.phase_ = Phase::kReplying;
        c.replyLeft_ = uint64_t{frameLength(bytes)} + sizeof c.header_;
        c.deadline_ = checks_ + kChecksPerTimeout;
    }
    c.replyLeft_ -= std::min<uint64_t>(sent, c.replyLeft_);
    if (c.replyLeft_ > 0) return;
    release(c);
    c.phase_ = Phase::kIdle;
    c.idleSince_ = ++replies_;
}

void ConnectionTable::checkDeadlines(uint64_t checks) {
    checks_ += checks;
    for (Connection* c = first_; c; c = c->next_) {
        if (!c->shutDown_ && hasDeadline(c->phase_) && checks_ >= c->deadline_) shutDown(*c);
    }
}

bool ConnectionTable::reserve(Connection& connection, uint32_t bytes) {
    const long limit =
        bytes <= kEndpointSmallFrameBytes ? kEndpointMaxBufferedBytes : kEndpointLargeFramesBytes;
    if (buffered_ + bytes > limit) return false;
    buffered_ += bytes;
    connection.reserved_ = bytes;
    return true;
}

void ConnectionTable::release(Connection& connection) {
    buffered_ -= connection.reserved_;
    connection.reserved_ = 0;
}

void ConnectionTable::shutDown(Connection& connection) {
    ::shutdown(connection.fd_, SHUT_RDWR);
    connection.shutDown_ = true;
    ++shutDown_;
}

}  // namespace router::detail

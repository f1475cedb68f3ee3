#include "runtime/Acceptor.h"

#include <event2/event.h>
#include <fcntl.h>
#include <qlrouter/Constants.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include "runtime/AccountedSocket.h"

namespace router::detail {
namespace {

// accept() calls per wake-up when connections fail before they are taken, so that a flood of
// them does not hold up the calls in progress.
constexpr int kAcceptAttempts = 16;

timeval interval(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int acceptOne(int listening) {
    return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace

Acceptor::Acceptor(event_base* base, int listening, ConnectionTable& table)
    : base_(base), table_(table), listening_(listening) {
    keepReserve();
    // A semaphore: each read takes one waiting connection, and it stays readable while any wait.
    handoff_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    // The checks tick on a descriptor rather than on a libevent timer: with a timer pending, every
    // pass of the loop reads the clock and works out its next timeout, on every call.
    clock_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const timespec tick{kEndpointDeadlineCheckMs / 1000,
                        (kEndpointDeadlineCheckMs % 1000) * 1000000};
    const itimerspec ticking{tick, tick};
    listen_ = event_new(base, listening_, EV_READ | EV_PERSIST, &Acceptor::onListening, this);
    retry_ = evtimer_new(base, &Acceptor::onRetry, this);
    deadlines_ = event_new(base, clock_, EV_READ | EV_PERSIST, &Acceptor::onDeadlineCheck, this);
    if (handoff_ < 0 || clock_ < 0 || !listen_ || !retry_ || !deadlines_ ||
        ::timerfd_settime(clock_, 0, &ticking, nullptr) != 0 || event_add(listen_, nullptr) != 0 ||
        event_add(deadlines_, nullptr) != 0) {
        const int error = errno;
        release();
        if (handoff_ >= 0) ::close(handoff_);
        errno = error;
        fail("Could not set up the endpoint's listening events");
    }
}

Acceptor::~Acceptor() { release(); }

void Acceptor::release() {
    for (event* e : {listen_, retry_, deadlines_}) {
        if (e) event_free(e);
    }
    waiting_.clear();
    for (int fd : {reserve_, clock_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::shared_ptr<apache::thrift::transport::TSocket> Acceptor::take() {
    if (activated_) {
        activated_ = false;
    } else {
        uint64_t one;
        (void)!::read(handoff_, &one, sizeof one);
    }
    std::shared_ptr<apache::thrift::transport::TSocket> next = std::move(waiting_[next_++]);
    if (next_ == waiting_.size()) {
        waiting_.clear();
        next_ = 0;
    }
    return next;
}

void Acceptor::onListening(int, short, void* self) {
    static_cast<Acceptor*>(self)->acceptWaiting();
}

void Acceptor::onRetry(int, short, void* self) {
    auto* acceptor = static_cast<Acceptor*>(self);
    acceptor->keepReserve();
    event_add(acceptor->listen_, nullptr);
}

void Acceptor::onDeadlineCheck(int, short, void* self) {
    auto* acceptor = static_cast<Acceptor*>(self);
    uint64_t ticks = 0;
    if (::read(acceptor->clock_, &ticks, sizeof ticks) != sizeof ticks) return;
    acceptor->keepReserve();
    acceptor->table_.checkDeadlines(ticks);
}

void Acceptor::acceptWaiting() {
    // One connection per wake-up, as Thrift's own accept takes them: the listening event fires
    // again while more wait, and a wake-up costs no second accept() to learn that none does.
    for (int attempt = 0; attempt < kAcceptAttempts; ++attempt) {
        const int fd = acceptOne(listening_);
        if (fd >= 0) {
            if (admit(fd)) handOver();
            return;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        // A connection that failed before it was taken, or a signal: the next one may be fine.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN ||
            error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET ||
            error == EHOSTUNREACH || error == EOPNOTSUPP || error == ENETUNREACH) {
            continue;
        }
        if ((error != EMFILE && error != ENFILE) || !turnAwayWithReserve()) pause();
        return;
    }
}

// Activating the server's event runs its accept in this pass of the loop rather than the next,
// for a connection that the handoff descriptor then does not count; the descriptor counts the
// others (while an activation is pending, or when the event is not found).
void Acceptor::handOver() {
    if (!server_) {
        event_base_foreach_event(
            base_,
            [](const event_base*, const event* e, void* self) {
                auto* acceptor = static_cast<Acceptor*>(self);
                if (e == acceptor->listen_ || event_get_fd(e) != acceptor->handoff_) return 0;
                acceptor->server_ = const_cast<event*>(e);
                return 1;
            },
            this);
    }
    if (server_ && !activated_) {
        activated_ = true;
        event_active(server_, EV_READ, 1);
        return;
    }
    const uint64_t one = 1;
    (void)!::write(handoff_, &one, sizeof one);
}

bool Acceptor::admit(int fd) {
    if (!table_.makeRoom()) {
        ::close(fd);
        return false;
    }
    std::shared_ptr<apache::thrift::transport::TSocket> socket;
    try {
        socket = std::make_shared<AccountedSocket>(table_, fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return false;
    }
    try {
        waiting_.push_back(std::move(socket));
    } catch (const std::bad_alloc&) {
        return false;  // the socket object, still here, closes the connection
    }
    return true;
}

bool Acceptor::turnAwayWithReserve() {
    if (reserve_ < 0) return false;
    ::close(reserve_);
    reserve_ = -1;
    const int fd = acceptOne(listening_);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    keepReserve();
    return fd >= 0 || error == EAGAIN || error == EWOULDBLOCK;
}

void Acceptor::pause() {
    const timeval wait = interval(kEndpointAcceptRetryMs);
    event_del(listen_);
    event_add(retry_, &wait);
}

void Acceptor::keepReserve() {
    if (reserve_ < 0) reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace router::detail

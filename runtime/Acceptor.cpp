#include "runtime/Acceptor.h"

#include <event2/event.h>
#include <fcntl.h>
#include <qlrouter/Constants.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include "runtime/AccountedSocket.h"

namespace router::detail {
namespace {

// Connections taken per wake-up, so that a flood of them does not hold up the calls in progress.
constexpr int kAcceptBatch = 16;

timeval interval(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int acceptOne(int listening) {
    return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace

Acceptor::Acceptor(event_base* base, int listening, ConnectionTable& table)
    : table_(table), listening_(listening) {
    keepReserve();
    // A semaphore: each read takes one waiting connection, and it stays readable while any wait.
    handoff_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    listen_ = event_new(base, listening_, EV_READ | EV_PERSIST, &Acceptor::onListening, this);
    retry_ = evtimer_new(base, &Acceptor::onRetry, this);
    deadlines_ = event_new(base, -1, EV_PERSIST, &Acceptor::onDeadlineCheck, this);
    const timeval check = interval(kEndpointDeadlineCheckMs);
    if (handoff_ < 0 || !listen_ || !retry_ || !deadlines_ || event_add(listen_, nullptr) != 0 ||
        event_add(deadlines_, &check) != 0) {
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
    if (reserve_ >= 0) ::close(reserve_);
}

std::shared_ptr<apache::thrift::transport::TSocket> Acceptor::take() {
    uint64_t one;
    (void)!::read(handoff_, &one, sizeof one);
    std::shared_ptr<apache::thrift::transport::TSocket> next = std::move(waiting_.front());
    waiting_.pop_front();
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
    acceptor->keepReserve();
    acceptor->table_.checkDeadlines();
}

void Acceptor::acceptWaiting() {
    uint64_t admitted = 0;
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd = acceptOne(listening_);
        if (fd >= 0) {
            if (admit(fd)) ++admitted;
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        // A connection that failed before it was taken, or a signal: the next one may be fine.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN ||
            error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET ||
            error == EHOSTUNREACH || error == EOPNOTSUPP || error == ENETUNREACH) {
            continue;
        }
        if ((error == EMFILE || error == ENFILE) && turnAwayWithReserve()) continue;
        pause();
        break;
    }
    if (admitted > 0) (void)!::write(handoff_, &admitted, sizeof admitted);
}

bool Acceptor::admit(int fd) {
    if (!table_.makeRoom()) {
        ::close(fd);
        return false;
    }
    std::shared_ptr<apache::thrift::transport::TSocket> socket;
    try {
        const ConnectionTable::Handle connection = table_.add(fd);
        try {
            socket = std::make_shared<AccountedSocket>(table_, connection);
        } catch (const std::bad_alloc&) {
            table_.remove(connection);
            throw;
        }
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

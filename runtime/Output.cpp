#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <qlrouter/Constants.h>
#include <qlrouter/detail/Output.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

namespace router::detail {
namespace {

using Clock = std::chrono::steady_clock;
// How long a line waits for the output to move: for room, and for its turn.
constexpr std::chrono::milliseconds kLineWait{kOutputLineTimeoutMs};

struct Output {
    // One line at a time, so that the room a line found is still there when it is written.
    // Timed: a write that blocks after all (the app filled the pipe in between) must not hold
    // back the other threads' lines for ever.
    std::timed_mutex turn;
    // Counts the writes that took bytes: a line waiting its turn keeps waiting while the lines
    // ahead of it go out, however slowly the reader takes them.
    std::atomic<unsigned long> writes{0};
    // The last line found no room: the next ones try once and do not wait.
    bool stalled = false;
};

// Never destroyed: lines are written while the process exits.
Output& gOutput = *new Output;

// A forked child's copy of the lock may be held by a parent's thread that the child does not
// have. Made anew, not destroyed, for that reason. Registered when the library is loaded.
[[maybe_unused]] const bool gForkHandled = ::pthread_atfork(nullptr, nullptr, [] {
                                               new (&gOutput.turn) std::timed_mutex;
                                               gOutput.stalled = false;
                                           }) == 0;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// The pieces of one line, gathered by writev() rather than joined: a line costs no allocation and
// no copy, and still goes out in one write. What is left of them, from the front.
class Pieces {
public:
    static constexpr size_t kMost = 8;

    Pieces(std::initializer_list<std::string_view> parts, std::string_view end) {
        if (parts.size() < kMost) {
            for (std::string_view part : parts) add(part);
            add(end);
            return;
        }
        // More pieces than any line of the library has: joined after all.
        for (std::string_view part : parts) joined_.append(part);
        joined_.append(end);
        add(joined_);
    }
    size_t size() const { return left_; }
    // At most `limit` bytes from the front, as vectors in `out` (room for kMost); their count.
    int front(iovec* out, size_t limit) const {
        int count = 0;
        for (size_t i = first_; i < count_ && limit > 0; ++i) {
            out[count] = parts_[i];
            out[count].iov_len = std::min(out[count].iov_len, limit);
            limit -= out[count++].iov_len;
        }
        return count;
    }
    // `bytes` went out.
    void consume(size_t bytes) {
        gOutput.writes.fetch_add(1, std::memory_order_relaxed);
        left_ -= bytes;
        while (bytes > 0) {
            iovec& part = parts_[first_];
            const size_t taken = std::min(bytes, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + taken;
            part.iov_len -= taken;
            bytes -= taken;
            if (part.iov_len == 0) ++first_;
        }
    }

private:
    void add(std::string_view part) {
        if (part.empty()) return;
        parts_[count_++] = {const_cast<char*>(part.data()), part.size()};
        left_ += part.size();
    }

    iovec parts_[kMost];
    size_t first_ = 0;
    size_t count_ = 0;
    size_t left_ = 0;
    std::string joined_;
};

// write() with SIGPIPE held back on this thread: a reader that is gone yields EPIPE, and the
// SIGPIPE it raised is taken off again, unless the app already had one pending.
ssize_t writeWithoutSigpipe(int fd, const iovec* data, int count) {
    sigset_t sigpipe, before;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, &before);
    // Where SIGPIPE was not blocked, none of the app's can be pending for this thread.
    bool pendingBefore = false;
    if (sigismember(&before, SIGPIPE)) {
        sigset_t pending;
        ::sigpending(&pending);
        pendingBefore = sigismember(&pending, SIGPIPE);
    }
    const ssize_t written = ::writev(fd, data, count);
    const int error = errno;
    if (written < 0 && error == EPIPE && !pendingBefore) {
        const timespec now{0, 0};
        while (::sigtimedwait(&sigpipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

// Whether `size` bytes go into the pipe at once, given that it reported room (POLLOUT): then a
// page of it is free, which takes any write up to PIPE_BUF. Beyond that, what it holds less what
// is unread, less a page at either end for pages partly filled.
bool pipeTakes(int fd, size_t size) {
    if (size <= PIPE_BUF) return true;
    const long capacity = ::fcntl(fd, F_GETPIPE_SZ);
    int unread = 0;
    if (capacity < 0 || ::ioctl(fd, FIONREAD, &unread) != 0) return false;
    return static_cast<long>(size) + unread + 2 * ::sysconf(_SC_PAGESIZE) <= capacity;
}

// Waits until the pipe takes `size` bytes at once; false when the deadline passes first or the
// reader is gone.
bool waitForRoom(int fd, size_t size, Clock::time_point deadline) {
    for (;;) {
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        if (pipeTakes(fd, size)) return true;
        // Room for a page, not yet for the whole line.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Only once the pipe takes all of it at once. A line longer than the pipe can ever hold goes in
// pieces as the reader makes room, each waiting until its own deadline; the reader stopping in
// the middle of such a line is the one case in which a line is cut.
bool writeToPipe(int fd, Pieces& line, Clock::time_point deadline) {
    size_t piece = PIPE_BUF;
    if (line.size() > piece) {
        const long margin = 2 * ::sysconf(_SC_PAGESIZE);
        piece = static_cast<size_t>(std::max<long>(PIPE_BUF, ::fcntl(fd, F_GETPIPE_SZ) - margin));
    }
    iovec now[Pieces::kMost];
    while (line.size() > 0) {
        const int count = line.front(now, piece);
        if (!waitForRoom(fd, std::min(line.size(), piece), deadline)) return false;
        const ssize_t written = writeWithoutSigpipe(fd, now, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        line.consume(static_cast<size_t>(written));
        deadline = Clock::now() + kLineWait;
    }
    return true;
}

// A stream socket takes what fits, and what is left waits until its own deadline; a line may be
// cut only when its reader stops in the middle.
bool sendToSocket(int fd, Pieces& line, Clock::time_point deadline) {
    iovec now[Pieces::kMost];
    while (line.size() > 0) {
        msghdr message{};
        message.msg_iov = now;
        message.msg_iovlen = static_cast<size_t>(line.front(now, line.size()));
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            line.consume(static_cast<size_t>(sent));
            deadline = Clock::now() + kLineWait;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, millisecondsUntil(deadline)) <= 0) return false;
    }
    return true;
}

// Files, terminals and devices such as /dev/null: nothing stops reading them.
bool writeAll(int fd, Pieces& line) {
    iovec now[Pieces::kMost];
    while (line.size() > 0) {
        const ssize_t written = ::writev(fd, now, line.front(now, line.size()));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        line.consume(static_cast<size_t>(written));
    }
    return true;
}

// True when all of `line` went out before the deadline.
bool writeWhole(Pieces& line, Clock::time_point deadline) {
    struct stat target;
    if (::fstat(STDOUT_FILENO, &target) != 0) return false;
    if (S_ISFIFO(target.st_mode)) return writeToPipe(STDOUT_FILENO, line, deadline);
    if (S_ISSOCK(target.st_mode)) return sendToSocket(STDOUT_FILENO, line, deadline);
    return writeAll(STDOUT_FILENO, line);
}

// Takes the turn, waiting as long as the output moves: false once no write has taken a byte for
// a whole wait (the reader stopped, or a write blocks).
bool takeTurn(Output& out, std::unique_lock<std::timed_mutex>& turn) {
    for (;;) {
        const unsigned long writes = out.writes.load(std::memory_order_relaxed);
        // Waited for by the system clock: ThreadSanitizer does not see pthread_mutex_clocklock,
        // which a wait by the steady clock uses, and would report the unlock as one without a
        // lock.
        if (turn.try_lock_until(std::chrono::system_clock::now() + kLineWait)) return true;
        if (out.writes.load(std::memory_order_relaxed) == writes) return false;
    }
}

void put(Pieces&& text) {
    Output& out = gOutput;
    std::unique_lock<std::timed_mutex> turn(out.turn, std::defer_lock);
    if (!takeTurn(out, turn)) return;
    out.stalled = !writeWhole(text, out.stalled ? Clock::now() : Clock::now() + kLineWait);
}

}  // namespace

void writeLine(const std::string& line) { put(Pieces({line}, "\n")); }

void writeLine(std::initializer_list<std::string_view> parts) { put(Pieces(parts, "\n")); }

void writeText(const std::string& text) { put(Pieces({text}, {})); }

}  // namespace router::detail

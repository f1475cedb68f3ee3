#include "runtime/NotificationPool.h"

#include <pthread.h>
#include <qlrouter/Constants.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>

#include "runtime/Threads.h"

namespace router::detail {
namespace {

using Clock = std::chrono::steady_clock;

class Pool {
public:
    bool queue(Notification&& notification) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return false;
        const size_t size = notification.text.size();
        if (waiting_.size() >= static_cast<size_t>(kNotificationQueueLength) ||
            size > static_cast<size_t>(kNotificationQueueBytes) - waitingBytes_) {
            throw std::runtime_error("notification queue full");
        }
        waiting_.push_back(std::move(notification));
        waitingBytes_ += size;
        // Idle threads each take one; a thread more for every notification beyond them.
        if (waiting_.size() > static_cast<size_t>(idle_) && threads_ < kNotificationThreads) {
            try {
                startThread();
            } catch (...) {
                // With a thread running the notification still gets its turn.
                if (threads_ == 0) {
                    waiting_.pop_back();
                    waitingBytes_ -= size;
                    throw;
                }
            }
        }
        if (idle_ > 0) wake_.notify_one();
        return true;
    }

    void drain(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        ending_ = true;
        settled_.wait_until(lock, deadline,
                            [this] { return waiting_.empty() && idle_ == threads_; });
        closed_ = true;
        wake_.notify_all();
    }

    // A forked child holds a copy of this state but none of its threads, and the queued
    // notifications are the parent's: the child starts empty. The lock around fork keeps the
    // copy consistent.
    void lockForFork() { mutex_.lock(); }
    void unlockAfterFork() { mutex_.unlock(); }
    void forgetParentAfterFork() {
        waiting_.clear();
        waitingBytes_ = 0;
        threads_ = idle_ = 0;
        ending_ = closed_ = false;
        // The parent's threads may have been waiting on them; the copies would wait for those
        // waiters for ever. Made anew, not destroyed, for the same reason.
        new (&wake_) std::condition_variable;
        new (&settled_) std::condition_variable;
        mutex_.unlock();
    }

private:
    void startThread() {
        startDetachedThread(kNotificationStackBytes, [this] { work(); });
        ++threads_;
    }

    // A relay's exception is not caught: it ends the process, as on a thread of its own.
    void work() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            if (waiting_.empty() && idle_ == threads_) settled_.notify_all();
            const bool found = wake_.wait_until(
                lock, Clock::now() + std::chrono::milliseconds(kNotificationIdleMs),
                [this] { return closed_ || !waiting_.empty(); });
            --idle_;
            if (!found || closed_) break;
            Notification next = std::move(waiting_.front());
            waiting_.pop_front();
            waitingBytes_ -= next.text.size();
            lock.unlock();
            next.relay(next.text, next.type, next.target);
            lock.lock();
        }
        --threads_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;     // for idle threads: a notification is waiting
    std::condition_variable settled_;  // for drain(): nothing waits and no thread is busy
    std::deque<Notification> waiting_;
    size_t waitingBytes_ = 0;
    int threads_ = 0;
    int idle_ = 0;
    bool ending_ = false;  // no notification is queued any more
    bool closed_ = false;  // no notification is started any more
};

// Never destroyed: its threads may still run while the process exits. Made, and its fork
// handlers registered, when the library is loaded: registering later could deadlock with a fork
// in another thread that runs them.
Pool& gPool = *new Pool;
[[maybe_unused]] const bool gForkHandled =
    ::pthread_atfork([] { gPool.lockForFork(); }, [] { gPool.unlockAfterFork(); },
                     [] { gPool.forgetParentAfterFork(); }) == 0;

}  // namespace

bool queueNotification(Notification notification) { return gPool.queue(std::move(notification)); }

void drainNotifications(Clock::time_point deadline) { gPool.drain(deadline); }

}  // namespace router::detail

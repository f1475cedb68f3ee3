#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim::console {

// Follows a running simulator through its control socket, as any client does: a thread asks for
// the journal's new lines several times a second and for the router state every second (and at
// once after new lines or nudge()), and keeps what it got, so that a page opened late, or after the
// simulator has ended, still sees the session. Thread-safe.
class Follower {
public:
    // Where a reader is: the last line and state it has seen, and what it knows of the simulator.
    struct Cursor {
        uint64_t line = 0;
        uint64_t state = 0;
        int answering = -1;  // -1 not told yet, else 0 or 1
    };
    // What a reader has not seen yet: empty members for what did not change.
    struct News {
        std::vector<std::pair<uint64_t, std::string>> lines;  // numbered journal lines
        std::string state;                                    // the `state` command's output
        int answering = -1;                                   // -1 unchanged
        bool any() const { return !lines.empty() || !state.empty() || answering >= 0; }
    };

    explicit Follower(std::string controlSocket, size_t lineLimit = 5000);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    void start();
    void stop();
    // Asks for the state again now (after an action that may change it).
    void nudge();
    // Waits up to `timeout` (or until stop) for anything `cursor` has not seen, moves it on.
    News next(Cursor& cursor, std::chrono::milliseconds timeout);

private:
    void follow();
    // Keeps the new lines of a `journal` answer; true when there were any.
    bool take(const std::string& journal);
    News newsFor(Cursor& cursor) const;

    const std::string socket_;
    const size_t lineLimit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, std::string>> lines_;
    uint64_t lastLine_ = 0;
    std::string state_;
    uint64_t stateVersion_ = 0;
    bool answering_ = false;
    bool stopping_ = false;
    bool nudged_ = false;
    std::thread thread_;
};

}  // namespace sim::console

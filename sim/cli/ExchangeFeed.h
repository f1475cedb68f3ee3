#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace sim::cli {

// The journal's last lines in memory, numbered from 1 in the order they were written, for a
// reader that follows the session as it goes (the console). The lines are the journal's own, so
// they show exactly what the journal shows. Thread-safe.
class ExchangeFeed {
public:
    explicit ExchangeFeed(size_t limit) : limit_(limit) {}

    // `line` is one journal line: a JSON object.
    void add(const std::string& line);

    // The lines numbered after `after`, one a line, each the journal's with the member "seq" put
    // first; when some of them have already left the feed, a first line
    // {"notHeld":N,"feedLimit":LIMIT} says how many.
    std::string after(uint64_t after);

    // The reader has read the router state (after the lines it took).
    void stateRead();
    // Waits up to `timeout` until the reader has taken every line written so far and read the
    // state after them: a session that ends lets its console see how it ended. False on timeout.
    bool waitUntilTaken(std::chrono::milliseconds timeout);

    size_t limit() const { return limit_; }

private:
    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable taken_;
    std::deque<std::string> lines_;
    uint64_t last_ = 0;           // the number of the line written last
    uint64_t read_ = 0;           // the number of the last line a reader was given
    bool stateReadSince_ = true;  // the state was read since the reader was last given lines
};

}  // namespace sim::cli

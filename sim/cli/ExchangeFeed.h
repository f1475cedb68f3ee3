#pragma once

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
    std::string after(uint64_t after) const;

    size_t limit() const { return limit_; }

private:
    const size_t limit_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    uint64_t last_ = 0;  // the number of the line written last
};

}  // namespace sim::cli

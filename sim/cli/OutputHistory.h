#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/cli/SdkLines.h"

namespace sim::cli {

// The plug-in's last lines of output (the app's, the SDK's and Thrift's, across restarts), for
// expect-log: each with its number since the start, as it came and as the log shows it. Keeps
// the last `limit` lines. Thread-safe.
class OutputHistory {
public:
    explicit OutputHistory(size_t limit) : limit_(limit) {}

    void add(const std::string& line, LineOrigin origin, const std::string& shown);

    // The number of the first line of `origin`'s from `from` on that holds `text`, waiting until
    // `deadline` for it to come; 0 when none came by then (line numbers start at 1).
    uint64_t waitFor(const std::string& text, LineOrigin origin, uint64_t from,
                     std::chrono::steady_clock::time_point deadline);

    // The last `count` lines from `from` on, labelled as the log shows them ("app| ..."), and
    // how many lines from `from` on are no longer held.
    std::vector<std::string> lastShown(uint64_t from, size_t count, uint64_t& notHeld) const;
    // The number the next line will have.
    uint64_t nextNumber() const;

private:
    struct Line {
        std::string text;
        LineOrigin origin;
        std::string shown;  // labelled
    };

    const size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::deque<Line> lines_;
    uint64_t firstNumber_ = 1;  // the number of lines_.front()
};

}  // namespace sim::cli

/*
 * Holds the last limit_ lines and lets one thread wait until a reader has caught up. Lines go in
 * through add and out through after, which clears the state flag when it hands over new ones;
 * stateRead sets the flag and wakes waitUntilTaken. One mutex guards the lines, the counters and
 * the flag.
 */
#include "sim/cli/ExchangeFeed.h"

namespace sim::cli {

void ExchangeFeed::add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    ++last_;
    if (lines_.size() > limit_) lines_.pop_front();
}

std::string ExchangeFeed::after(uint64_t after) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t first = last_ - lines_.size() + 1;  // the number of the oldest line held
    std::string text;
    if (after + 1 < first) {
        text = "{\"notHeld\":" + std::to_string(first - after - 1) +
               ",\"feedLimit\":" + std::to_string(limit_) + "}\n";
    }
    for (uint64_t seq = after < first ? first : after + 1; seq <= last_; ++seq) {
        const std::string& line = lines_[seq - first];
        // A journal line is an object with members: "seq" goes in before the first of them.
        text += "{\"seq\":" + std::to_string(seq) + "," + line.substr(1) + "\n";
    }
    // A poll that finds nothing new leaves the flag set, so it doesn't undo a state read already
    // made.
    if (last_ > read_) {
        read_ = last_;
        stateReadSince_ = false;
    }
    return text;
}

void ExchangeFeed::stateRead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stateReadSince_ = true;
    }
    // The flag turns true nowhere else, so this is the one place where a waiter's condition can
    // become true.
    taken_.notify_all();
}

bool ExchangeFeed::waitUntilTaken(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return taken_.wait_for(lock, timeout, [this] { return read_ == last_ && stateReadSince_; });
}

}  // namespace sim::cli

/*
 * Holds a bounded window of numbered output lines that add appends to and waitFor searches. A
 * line's number is firstNumber_ plus its index in the deque, so dropping the front line has to
 * advance firstNumber_ under the same lock. A caller takes nextNumber before an action and passes
 * it as `from` later, to look only at what came after.
 */
#include "sim/cli/OutputHistory.h"

#include <algorithm>

namespace sim::cli {

void OutputHistory::add(const std::string& line, LineOrigin origin, const std::string& shown) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({line, origin, originName(origin) + ("| " + shown)});
        if (lines_.size() > limit_) {
            lines_.pop_front();
            ++firstNumber_;
        }
    }
    added_.notify_all();
}

uint64_t OutputHistory::waitFor(const std::string& text, LineOrigin origin, uint64_t from,
                                std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t next = from;  // the first line not looked at yet
    for (;;) {
        next = std::max(next, firstNumber_);  // lines may have been dropped while waiting
        for (; next < firstNumber_ + lines_.size(); ++next) {
            const Line& line = lines_[next - firstNumber_];
            if (line.origin == origin && line.text.find(text) != std::string::npos) return next;
        }
        // Tested after the held lines were searched, so a deadline already past still finds a line
        // that is there.
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        added_.wait_until(lock, deadline);
    }
}

std::vector<std::string> OutputHistory::lastShown(uint64_t from, size_t count,
                                                  uint64_t& notHeld) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t end = firstNumber_ + lines_.size();
    notHeld = from < firstNumber_ ? firstNumber_ - from : 0;
    uint64_t begin = std::max({from, firstNumber_, end > count ? end - count : 0});
    std::vector<std::string> shown;
    for (uint64_t number = begin; number < end; ++number)
        shown.push_back(lines_[number - firstNumber_].shown);
    return shown;
}

uint64_t OutputHistory::nextNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstNumber_ + lines_.size();
}

}  // namespace sim::cli

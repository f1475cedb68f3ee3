#include "sim/console/Follower.h"

#include <cstdlib>

#include "sim/cli/Control.h"

namespace sim::console {
namespace {

// How often the journal is asked for, and the state (unless nudged).
constexpr std::chrono::milliseconds kJournalPeriod{150};
constexpr int kStateEvery = 7;  // journal periods: about a second

}  // namespace

Follower::Follower(std::string controlSocket, size_t lineLimit)
    : socket_(std::move(controlSocket)), lineLimit_(lineLimit) {}

Follower::~Follower() { stop(); }

void Follower::start() { thread_ = std::thread(&Follower::follow, this); }

void Follower::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Follower::nudge() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nudged_ = true;
    }
    changed_.notify_all();
}

// Lines of `journal AFTER`: {"seq":N,...}; a first {"notHeld":N,...} (lines the simulator no
// longer held when asked) is passed over: the gap in the numbers shows it.
bool Follower::take(const std::string& journal) {
    static const std::string kSeq = "{\"seq\":";
    size_t at = 0;
    const uint64_t before = lastLine_;
    std::lock_guard<std::mutex> lock(mutex_);
    while (at < journal.size()) {
        size_t end = journal.find('\n', at);
        if (end == std::string::npos) end = journal.size();
        std::string line = journal.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, kSeq.size(), kSeq) != 0) continue;
        uint64_t seq = std::strtoull(line.c_str() + kSeq.size(), nullptr, 10);
        if (seq <= lastLine_) continue;
        lines_.emplace_back(seq, std::move(line));
        lastLine_ = seq;
        if (lines_.size() > lineLimit_) lines_.pop_front();
    }
    return lastLine_ > before;
}

void Follower::follow() {
    int round = 0;
    for (;;) {
        uint64_t after = 0;
        bool stateDue = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, kJournalPeriod, [this] { return stopping_ || nudged_; });
            if (stopping_) return;
            stateDue = nudged_ || ++round % kStateEvery == 1;
            nudged_ = false;
            after = lastLine_;
        }
        std::string journal;
        const bool answering =
            cli::sendControl(socket_, "journal " + std::to_string(after), journal) == 0;
        std::string state;
        // After new lines the state is read at once: what they did shows beside them, and a
        // simulator that ends waits for that before it closes its socket.
        stateDue |= answering && take(journal);
        if (answering && stateDue && cli::sendControl(socket_, "state", state) != 0) state.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!state.empty() && state != state_) {
                state_ = std::move(state);
                ++stateVersion_;
            }
            answering_ = answering;
        }
        changed_.notify_all();
    }
}

Follower::News Follower::newsFor(Cursor& cursor) const {
    News news;
    for (const auto& line : lines_) {
        if (line.first > cursor.line) news.lines.push_back(line);
    }
    cursor.line = lastLine_;
    if (stateVersion_ != cursor.state) {
        news.state = state_;
        cursor.state = stateVersion_;
    }
    if (cursor.answering != static_cast<int>(answering_)) {
        news.answering = answering_;
        cursor.answering = answering_;
    }
    return news;
}

Follower::News Follower::next(Cursor& cursor, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    News news;
    changed_.wait_for(lock, timeout, [&] {
        news = newsFor(cursor);
        return stopping_ || news.any();
    });
    return news;
}

}  // namespace sim::console

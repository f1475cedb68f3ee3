#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli/StubCommand.h"

namespace sim::cli {

// The faults and replies in effect, tried newest first: the newest rule of the call's api whose
// where clause the request holds, and that is in effect, decides the call. A rule with
// `after N` lets its first N matching calls go on (to older rules or the model); one with
// `times N` (`once`) is gone once it has decided N calls. Thread-safe.
class StubTable {
public:
    // Also drops the older rules of its api that it leaves no call to (no clause, no count).
    void add(StubRule rule);
    void clear(int api);
    void clear();

    // What the rules do to one call (nothing: the model answers), counting the call for every
    // rule it meets; a rule it used up is named in `expired`.
    std::optional<StubEffect> decide(int api, const std::string& request, std::string& expired);

    // One line per rule in effect, newest first: the command, with what its count has left.
    std::vector<std::string> describe() const;

private:
    struct Entry {
        StubRule rule;
        uint64_t met = 0;  // the matching calls it has met
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
};

// The reply of a call the rule's effect applies to, where `model` gives the model's.
std::optional<Reply> stubbedReply(const StubEffect& effect,
                                  const std::function<std::optional<Reply>()>& model);

}  // namespace sim::cli

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/cli/CallMatch.h"

namespace sim::cli {

// One call the plug-in made to the router, as the session recorded it.
struct RecordedCall {
    int api = -1;
    uint64_t number = 0;  // its place among the calls with its api, from 1
    double time = 0;      // seconds since the session started
    std::string request;
};

// How far one caller's expect-calls of an api have looked: the calls with the api, and of those
// the ones holding each counted where clause, that its last expect-call of the api took into
// account.
struct CallMarks {
    uint64_t calls = 0;
    std::map<std::string, uint64_t> matches;  // by the clause as written
};

// The plug-in's calls to the router over the whole session: a counter per api, a counter per
// where clause known before the session starts (a scenario's), and a journal of the last calls.
// Not thread-safe: the session guards it.
class CallRecord {
public:
    explicit CallRecord(size_t journalLimit) : journalLimit_(journalLimit) {}

    // Counts from now on the calls with `api` whose request holds `where` (a JSON object's text).
    void count(int api, const std::string& where);
    void add(int api, double time, const std::string& request);

    uint64_t calls(int api) const;
    uint64_t calls() const { return total_; }
    // The marks that take into account every call with `api` made so far; and those of every api.
    CallMarks marksNow(int api) const;
    std::map<int, CallMarks> marksNow() const;
    // Brings `window` (empty at first) up to date with the calls with the expectation's api made
    // after `marks`: from the counters when its clause is counted (or there is none), else from
    // the journal, looking only at the calls that came since the last update.
    void update(const CallExpectation& expectation, const CallMarks& marks,
                CallWindow& window) const;
    // The journal's calls, or those with `api` after its `after`th.
    const std::deque<RecordedCall>& held() const { return journal_; }
    std::vector<RecordedCall> held(int api, uint64_t after = 0) const;
    size_t journalLimit() const { return journalLimit_; }

private:
    struct Counted {
        OwnedJson where;
        uint64_t matches = 0;
    };
    const size_t journalLimit_;
    uint64_t total_ = 0;
    std::map<int, uint64_t> calls_;
    std::map<std::pair<int, std::string>, Counted> counted_;
    std::deque<RecordedCall> journal_;
};

}  // namespace sim::cli

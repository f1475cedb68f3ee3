/*
 * Numbers the plug-in's calls per api, keeps the latest in a bounded journal and counts matches
 * for the clauses registered with count(). Totals and clause counts only grow, so an expect-call
 * gets its share by subtracting the marks taken by the one before. A clause that was not
 * registered is counted from the journal instead, and calls dropped before they were looked at are
 * reported as a gap. Nothing here locks; Session calls it under its own mutex.
 */
#include "sim/cli/CallRecord.h"

#include <algorithm>

namespace sim::cli {

void CallRecord::count(int api, const std::string& where) {
    Counted& counted = counted_[{api, where}];
    // Registering a clause again keeps its parsed value and the matches counted so far.
    if (counted.where) return;
    std::string ignored;
    parseWholeJson(where, counted.where, ignored);
}

void CallRecord::add(int api, double time, const std::string& request) {
    ++total_;
    const uint64_t number = ++calls_[api];
    // Keys sort by api, then clause, and the empty text sorts first, so this finds the api's first
    // clause. The request is parsed only if there is one, and once for all of them.
    auto at = counted_.lower_bound({api, std::string()});
    if (at != counted_.end() && at->first.first == api) {
        OwnedJson parsed;
        std::string ignored;
        const bool json = parseWholeJson(request, parsed, ignored);
        for (; json && at != counted_.end() && at->first.first == api; ++at) {
            if (jsonHolds(parsed.get(), at->second.where.get(), ignored)) ++at->second.matches;
        }
    }
    journal_.push_back({api, number, time, request});
    // Dropping one is enough, as each call adds one.
    if (journal_.size() > journalLimit_) journal_.pop_front();
}

uint64_t CallRecord::calls(int api) const {
    auto found = calls_.find(api);
    return found == calls_.end() ? 0 : found->second;
}

CallMarks CallRecord::marksNow(int api) const {
    CallMarks marks;
    marks.calls = calls(api);
    for (auto at = counted_.lower_bound({api, std::string()});
         at != counted_.end() && at->first.first == api; ++at) {
        marks.matches[at->first.second] = at->second.matches;
    }
    return marks;
}

std::map<int, CallMarks> CallRecord::marksNow() const {
    std::map<int, CallMarks> marks;
    for (const auto& api : calls_) marks[api.first] = marksNow(api.first);
    return marks;
}

void CallRecord::update(const CallExpectation& expectation, const CallMarks& marks,
                        CallWindow& window) const {
    const uint64_t made = calls(expectation.api);
    window.calls = made - marks.calls;
    if (expectation.where.empty()) {
        // Without a clause the totals are enough, so a journal that has dropped calls leaves no
        // gap.
        window.matches = window.calls;
        return;
    }
    auto counted = counted_.find({expectation.api, expectation.where});
    if (counted != counted_.end()) {
        auto seen = marks.matches.find(expectation.where);
        // With 5 matches now and 3 at the marks, 2 are new. A clause missing from the marks counts
        // from zero.
        window.matches = counted->second.matches - (seen == marks.matches.end() ? 0 : seen->second);
        return;
    }
    // Starts after the last call already looked at, as update() runs repeatedly on one window.
    // With marks at 4, looked at 6, 9 made and only calls 8 and 9 held, `found` is 2 and notHeld
    // grows by 9 - 6 - 2 = 1.
    const uint64_t after = std::max(marks.calls, window.looked);
    uint64_t found = 0;
    for (const RecordedCall& call : journal_) {
        if (call.api != expectation.api || call.number <= after) continue;
        ++found;
        if (requestHolds(expectation, call.request)) ++window.matches;
    }
    window.notHeld += made - after - found;
    window.looked = made;
}

std::vector<RecordedCall> CallRecord::held(int api, uint64_t after) const {
    std::vector<RecordedCall> found;
    for (const RecordedCall& call : journal_) {
        if (call.api == api && call.number > after) found.push_back(call);
    }
    return found;
}

}  // namespace sim::cli

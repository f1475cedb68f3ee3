/*
 * Keeps the rules in the order they were set and reads them from the back, so that a newer rule is
 * asked before an older one. A mutex guards the list and its counters, and decide() both picks the
 * effect and moves the counters on in one locked step. stubbedReply() then turns the effect into a
 * reply outside that lock.
 */
#include "sim/cli/StubTable.h"

#include <algorithm>

namespace sim::cli {

void StubTable::add(StubRule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Such a rule decides every call of its api, so older ones could not be reached again. One
    // with a clause or a count lets calls through, and the older rules stay.
    if (!rule.where && rule.count.mode == StubCount::Mode::Every) {
        entries_.erase(
            std::remove_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return entry.rule.api == rule.api; }),
            entries_.end());
    }
    entries_.push_back(Entry{std::move(rule)});
}

void StubTable::clear(int api) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.rule.api == api; }),
                   entries_.end());
}

void StubTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::optional<StubEffect> StubTable::decide(int api, const std::string& request,
                                            std::string& expired) {
    std::lock_guard<std::mutex> lock(mutex_);
    OwnedJson parsed;
    bool parseTried = false;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const StubRule& rule = it->rule;
        if (rule.api != api) continue;
        if (rule.where) {
            // The request is parsed at most once, and only when a rule has a clause. If it yields
            // no JSON, no rule with a clause matches.
            if (!parseTried) {
                std::string ignored;
                parseWholeJson(request, parsed, ignored);
                parseTried = true;
            }
            std::string ignored;
            if (!parsed || !jsonHolds(parsed.get(), rule.where.get(), ignored)) continue;
        }
        // With `after 2` the calls counted 1 and 2 go on to older rules and the third is decided
        // here. Rules older than the deciding one do not count the call.
        ++it->met;
        if (rule.count.mode == StubCount::Mode::After && it->met <= rule.count.n) continue;
        // Copied before the erase below, which destroys the entry that `rule` refers to.
        StubEffect effect = rule.effect;
        if (rule.count.mode == StubCount::Mode::Times && it->met == rule.count.n) {
            expired = rule.shown;
            // A reverse iterator's base() lies one element further on, so the next one's base() is
            // this very entry.
            entries_.erase(std::next(it).base());
        }
        return effect;
    }
    return std::nullopt;
}

std::vector<std::string> StubTable::describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const StubCount& count = it->rule.count;
        std::string state;
        if (count.mode == StubCount::Mode::Times) {
            // Cannot go below zero: decide() removes the rule when `met` reaches n. `times 3`
            // after one call shows 2 left.
            state = " (" + std::to_string(count.n - it->met) + " left)";
        } else if (count.mode == StubCount::Mode::After) {
            state = it->met >= count.n ? " (in effect)"
                                       : " (" + std::to_string(count.n - it->met) + " to let by)";
        }
        lines.push_back(it->rule.shown + state);
    }
    return lines;
}

// An answer or a fault returns without calling `model`, so the model does not see that call. Only
// a delay asks it, and a call it has no reply for gets {"code":0}, equally late.
std::optional<Reply> stubbedReply(const StubEffect& effect,
                                  const std::function<std::optional<Reply>()>& model) {
    if (effect.answers) return Reply{effect.text};
    if (effect.fault != sim::Fault::None) return Reply{effect.text, effect.fault};
    std::optional<Reply> reply = model();
    if (!reply) reply = Reply{"{\"code\":0}"};
    reply->delay = effect.delay;
    return reply;
}

}  // namespace sim::cli

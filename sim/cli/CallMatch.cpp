/*
 * Reads the arguments of expect-call and decides how its expectation stands against the calls
 * counted so far. Parsing takes the api from the front, then the duration and the count words from
 * the back, so what is left in between is the where clause, spaces and all. The judging half works
 * on plain counts and keeps no state, so it can be asked again after each new call.
 */
#include "sim/cli/CallMatch.h"

#include "sim/cli/Text.h"

namespace sim::cli {
namespace {

bool refuse(std::string& problem, const std::string& what) {
    problem = what + "; " + kExpectCallUsage;
    return false;
}

// The count words at the end of `tail` (before the duration), taken off it.
bool parseCountWords(std::string& tail, CallExpectation& expectation, std::string& problem) {
    std::string before;
    // For "where {"a":1} times 3", `last` is "3" and `word` is "times", which leaves the clause in
    // `tail`. When neither word is a count word, `tail` stays whole and the default of at least
    // one call holds.
    const std::string last = lastWord(tail, before);
    if (last == "never") {
        expectation.count = CallExpectation::Count::Never;
        tail = before;
        return true;
    }
    // A count word in last place has no number after it; without this test it would be reported as
    // an unexpected word or bad JSON.
    if (last == "times" || last == "at-least") return refuse(problem, last + " needs N");
    std::string rest;
    const std::string word = lastWord(before, rest);
    if (word != "times" && word != "at-least") return true;
    if (!parseCount(last, expectation.n)) {
        return refuse(
            problem, word + " needs a whole number from 1 (never for no call), not '" + last + "'");
    }
    expectation.count =
        word == "times" ? CallExpectation::Count::Times : CallExpectation::Count::AtLeast;
    tail = rest;
    return true;
}

}  // namespace

bool parseCallExpectation(const std::string& args, CallExpectation& expectation,
                          std::string& problem) {
    std::string tail;
    const std::string api = firstWord(args, tail);
    if (!parseInt(api, expectation.api)) {
        return refuse(problem, api.empty() ? "no api" : "the api is a number, not '" + api + "'");
    }
    std::string before;
    std::chrono::milliseconds wait{0};
    // For 608 where {"type":1} times 2 500ms, this takes off 500ms, parseCountWords() then takes
    // "times 2", and where {"type":1} remains. The duration must go first, as the count words are
    // looked for at the very end.
    if (!tail.empty() && parseDuration(lastWord(tail, before), wait)) {
        expectation.wait = wait;
        tail = before;
    }
    if (!tail.empty() && !parseCountWords(tail, expectation, problem)) return false;
    if (tail.empty()) return true;
    std::string json;
    if (firstWord(tail, json) != "where") return refuse(problem, "unexpected '" + tail + "'");
    std::string why;
    if (json.empty() || !parseWholeJson(json, expectation.whereValue, why)) {
        return refuse(problem, "where needs a JSON object" +
                                   (json.empty() ? std::string() : " (" + why + "): " + json));
    }
    if (!json_object_is_type(expectation.whereValue.get(), json_type_object)) {
        return refuse(problem, "where needs a JSON object, not " + json);
    }
    // Kept as written: CallRecord looks the clause up by this text, so the same object spaced
    // differently is another clause.
    expectation.where = json;
    return true;
}

bool requestHolds(const CallExpectation& expectation, const std::string& request) {
    if (!expectation.whereValue) return true;
    OwnedJson actual;
    std::string ignored;
    // A request that is not JSON holds no clause, not even an empty object.
    return parseWholeJson(request, actual, ignored) &&
           jsonHolds(actual.get(), expectation.whereValue.get(), ignored);
}

std::vector<std::string> differingMembers(json_object* where, const std::string& request) {
    OwnedJson actual;
    std::string problem;
    if (!parseWholeJson(request, actual, problem) ||
        !json_object_is_type(actual.get(), json_type_object)) {
        return {"the request is no JSON object"};
    }
    std::vector<std::string> differing;
    json_object_object_foreach(where, key, value) {
        // The member alone, so that the matcher names its place as it does for a whole clause.
        OwnedJson member(json_object_new_object());
        // Adding hands over a reference, so json_object_get takes an extra one; without it, the
        // temporary object would free a value the clause still owns.
        json_object_object_add(member.get(), key, json_object_get(value));
        std::string place;
        if (!jsonHolds(actual.get(), member.get(), place)) differing.push_back(place);
    }
    return differing;
}

Verdict judge(const CallExpectation& expectation, const CallWindow& window, bool over) {
    const bool whole = window.notHeld == 0;
    switch (expectation.count) {
        case CallExpectation::Count::Never:
            // One match settles it at once, but a pass has to wait until the end, and needs every
            // call accounted for.
            if (window.matches > 0 || !whole) return Verdict::Failed;
            return over ? Verdict::Passed : Verdict::Waiting;
        case CallExpectation::Count::Times:
            if (window.matches > expectation.n || !whole) return Verdict::Failed;
            // Passes as soon as the count is reached, without waiting to see whether one more
            // follows: with times 2, the second match ends the wait.
            if (window.matches == expectation.n) return Verdict::Passed;
            return over ? Verdict::Failed : Verdict::Waiting;
        case CallExpectation::Count::AtLeast:
            // Calls the journal has dropped cannot undo enough matches, so a gap does not matter
            // here, unlike in the two cases above.
            if (window.matches >= expectation.n) return Verdict::Passed;
            return over ? Verdict::Failed : Verdict::Waiting;
    }
    return Verdict::Failed;
}

}  // namespace sim::cli

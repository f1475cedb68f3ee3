// The verification of the plug-in's calls to the router: expect-call and calls.
#include <algorithm>
#include <cstdio>

#include "sim/cli/ApiNames.h"
#include "sim/cli/CallMatch.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/Scenario.h"
#include "sim/cli/Session.h"
#include "sim/cli/Text.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How many of the closest calls a failed expect-call shows.
constexpr size_t kNearMisses = 3;

std::string callCount(uint64_t n) { return n == 1 ? "1 call" : std::to_string(n) + " calls"; }

std::string seconds(double time) { return secondsText(time) + " s"; }

// Reads, for example, "with api 608 holding {"type":1}", or just "with api 608" without a clause.
std::string subject(const CallExpectation& expected) {
    return "with api " + std::to_string(expected.api) +
           (expected.where.empty() ? "" : " holding " + expected.where);
}

// The calls that held the clause, up to kNearMisses of them.
std::string matchedCalls(const CallExpectation& expected, const std::vector<RecordedCall>& calls) {
    std::string text;
    size_t shown = 0;
    for (const RecordedCall& call : calls) {
        // The limit is tested first, so once enough calls are shown the remaining requests are not
        // parsed.
        if (shown == kNearMisses || !requestHolds(expected, call.request)) continue;
        text += "\n  call " + std::to_string(call.number) + " at " + seconds(call.time);
        ++shown;
    }
    return text;
}

// The calls that came closest to holding the clause: the fewest members differing first.
std::string nearMisses(const CallExpectation& expected, const std::vector<RecordedCall>& calls) {
    struct Miss {
        // Points into the caller's vector, which stays unchanged while the text is built.
        const RecordedCall* call;
        std::vector<std::string> differing;
    };
    std::vector<Miss> misses;
    for (const RecordedCall& call : calls) {
        // Needs a where clause, since its members are walked; expectCall() asks for near misses
        // only when there is one. An empty result means the call held the clause, so it is no
        // miss.
        std::vector<std::string> differing =
            differingMembers(expected.whereValue.get(), call.request);
        if (!differing.empty()) misses.push_back({&call, std::move(differing)});
    }
    // Stable, so calls equally far off stay in the order they were made: with 3, 1 and 1 members
    // differing, the second call comes first, then the third, then the first.
    std::stable_sort(misses.begin(), misses.end(), [](const Miss& a, const Miss& b) {
        return a.differing.size() < b.differing.size();
    });
    if (misses.empty()) return "";
    std::string text = "; the closest:";
    for (size_t at = 0; at < misses.size() && at < kNearMisses; ++at) {
        text += "\n  call " + std::to_string(misses[at].call->number) + " at " +
                seconds(misses[at].call->time) + ": ";
        for (size_t member = 0; member < misses[at].differing.size(); ++member) {
            text += (member == 0 ? "" : "; ") + misses[at].differing[member];
        }
    }
    return text;
}

std::string requestName(const RecordedCall& call) {
    OwnedJson request;
    std::string ignored;
    // Stays -1 when the request is no JSON object or its "type" is no integer, so apiName() then
    // goes by the api number alone.
    int type = -1;
    json_object* member = nullptr;
    if (parseWholeJson(call.request, request, ignored) &&
        json_object_object_get_ex(request.get(), "type", &member) &&
        json_object_is_type(member, json_type_int)) {
        type = json_object_get_int(member);
    }
    return apiName(call.api, type);
}

std::string callAsJson(const RecordedCall& call) {
    OwnedJson line(json_object_new_object());
    // Written with the text of secondsText(), so the time looks the same here as in the plain
    // listing.
    json_object_object_add(line.get(), "t",
                           json_object_new_double_s(call.time, secondsText(call.time).c_str()));
    json_object_object_add(line.get(), "api", json_object_new_int(call.api));
    json_object_object_add(line.get(), "name", json_object_new_string(requestName(call).c_str()));
    json_object_object_add(line.get(), "number",
                           json_object_new_int64(static_cast<int64_t>(call.number)));
    OwnedJson request;
    std::string ignored;
    // A request that is no JSON is shown as the text it was.
    json_object* value = parseWholeJson(call.request, request, ignored)
                             ? request.release()
                             : json_object_new_string_len(call.request.data(),
                                                          static_cast<int>(call.request.size()));
    // The line takes ownership of the value, which is why a parsed request is released from its
    // owner above; otherwise it would be freed twice.
    json_object_object_add(line.get(), "request", value);
    // The text belongs to `line`; the returned string copies it before `line` is destroyed.
    return json_object_to_json_string_ext(line.get(), JSON_C_TO_STRING_PLAIN);
}

}  // namespace

// Registers the where clauses of the scenario's expect-call steps, so that their matches are
// counted as calls arrive and stay exact after the journal drops those calls. A call recorded
// before its clause is registered is missing from that count. Steps that do not parse are passed
// over here, and expectCall() reports them when they run.
void Session::countScenarioCalls() {
    for (const ScenarioStep& step : scenario_->steps) {
        std::string args;
        if (firstWord(step.text, args) != "expect-call") continue;
        CallExpectation expected;
        std::string ignored;
        if (parseCallExpectation(args, expected, ignored) && !expected.where.empty()) {
            calls_.count(expected.api, expected.where);
        }
    }
}

// Judges the calls made since the previous expect-call of the same api, including those that came
// before this step began. It waits only while the verdict is open, then moves the marks forward so
// the next expect-call starts after these calls. The message is chosen from the strongest finding
// down: passed, too many, cannot tell, no call at all, too few.
bool Session::expectCall(VerbCall& call) {
    std::string& output = call.output;
    CallExpectation expected;
    if (!parseCallExpectation(call.line.rest, expected, output)) return false;
    const std::chrono::milliseconds wait = expected.wait.value_or(kExpectWait);
    std::unique_lock<std::mutex> lock(mutex_);
    // Scenario steps and control commands keep separate marks, so an expect-call typed by hand
    // does not use up calls that a scenario step has yet to check.
    std::map<int, CallMarks>& marks =
        call.context.scenario ? call.context.callsSeen : controlCallsSeen_;
    // Must be read before the next line, where operator[] creates the entry.
    const bool first = marks.count(expected.api) == 0;
    // A copy, because the entry is overwritten after the wait while the old marks are still needed
    // to list the calls.
    const CallMarks from = marks[expected.api];
    CallWindow window;
    Verdict verdict = Verdict::Waiting;
    // Runs on each wake-up with the same window, which is why CallRecord::update() must not count
    // a journal call twice.
    auto settled = [&](bool over) {
        calls_.update(expected, from, window);
        verdict = judge(expected, window, over);
        return verdict != Verdict::Waiting;
    };
    // The wait releases the mutex, so calls can be recorded meanwhile. An ended plug-in counts as
    // over, since no more calls will come, and settles the verdict without using up the time.
    changed_.wait_until(lock, Clock::now() + wait,
                        [&] { return stopping_ || settled(supervisor_->gone()); });
    // Taken before the next line turns an open verdict into a final one; otherwise a stop would be
    // reported as a failed expectation.
    const bool stopped = stopping_ && verdict == Verdict::Waiting;
    // The time ran out or the session is stopping: judge once more as final. For "never" this is
    // where silence becomes a pass.
    if (verdict == Verdict::Waiting) settled(true);
    // Every call with the api made until now is taken into account, whatever the verdict.
    marks[expected.api] = calls_.marksNow(expected.api);
    // Read under the same lock as the counts, from the old marks on. It can hold fewer calls than
    // window.calls when the journal has dropped some.
    const std::vector<RecordedCall> calls = calls_.held(expected.api, from.calls);
    const bool gone = supervisor_->gone();
    if (stopped) {
        output = "stopped while waiting";
        return false;
    }
    const std::string api = std::to_string(expected.api);
    const std::string when =
        gone ? "before the plug-in ended" : "within " + std::to_string(wait.count()) + " ms";
    const std::string inAll =
        expected.where.empty() ? ""
                               : " (" + callCount(window.calls) + " with api " + api + " in all)";
    const std::string holding = expected.where.empty() ? ""
                                                       : ", " + std::to_string(window.matches) +
                                                             " holding " + expected.where;
    if (verdict == Verdict::Passed) {
        output =
            expected.count == CallExpectation::Count::Never
                ? "no call " + subject(expected) + " " + when + inAll
                : "api " + api + " called " + std::to_string(window.calls) + " time(s)" + holding;
        return true;
    }
    // An at-least with more than N matches has already passed, so the first test can only be true
    // for "times". "never" needs its own test because its n keeps the default 1, and a single
    // match would not exceed that.
    const bool tooMany = window.matches > expected.n ||
                         (expected.count == CallExpectation::Count::Never && window.matches > 0);
    if (tooMany) {
        output =
            "expected " +
            (expected.count == CallExpectation::Count::Never ? std::string("no call")
                                                             : "exactly " + callCount(expected.n)) +
            " " + subject(expected) + ", got " + std::to_string(window.matches) + inAll + ":" +
            matchedCalls(expected, calls);
        return false;
    }
    // Comes after the surplus test, because too many matches among the calls still held are proof
    // whatever was dropped. Too few prove nothing when a dropped call might have matched.
    if (window.notHeld > 0) {
        output = "cannot tell: the journal keeps the last " +
                 std::to_string(calls_.journalLimit()) + " calls and no longer holds " +
                 std::to_string(window.notHeld) + " of the " + callCount(window.calls) +
                 " with api " + api + " made since " +
                 (first ? "the start" : "the last expect-call of it") + holding +
                 " among those it holds";
        return false;
    }
    if (window.calls == 0) {
        // The end report is fetched without the mutex, so making it does not hold up threads that
        // record calls.
        lock.unlock();
        output = gone ? supervisor_->endReport()
                      : "the plug-in made no call with api " + api + " " + when;
        return false;
    }
    // Only "times" and "at-least" get here, with too few matches: "never" has passed, had a match
    // or met a gap in the journal by now.
    output =
        "expected " +
        std::string(expected.count == CallExpectation::Count::Times ? "exactly " : "at least ") +
        callCount(expected.n) + " " + subject(expected) + " " + when + ", got " +
        std::to_string(window.matches) + inAll +
        (expected.where.empty() ? "" : nearMisses(expected, calls));
    lock.unlock();
    if (gone) output += "\n" + supervisor_->endReport();
    return false;
}

// Takes the api and --json in either order, each at most once, and shows the calls the journal
// still holds. It leaves the expect-call marks alone, so listing calls does not change what a
// later step checks.
bool Session::listCalls(VerbCall& call) {
    std::string& output = call.output;
    bool json = false;
    int api = 0;
    bool oneApi = false;
    for (const std::string& word : call.line.args) {
        if (word == "--json" && !json) {
            json = true;
        } else if (!oneApi && parseInt(word, api)) {
            oneApi = true;
        } else {
            output = "usage: calls [API] [--json]";
            return false;
        }
    }
    std::vector<RecordedCall> held;
    uint64_t made = 0;
    {
        // The calls are copied and counted under one lock, so the count below cannot fall short of
        // the list; the slower formatting runs without it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (oneApi) {
            held = calls_.held(api);
            made = calls_.calls(api);
        } else {
            held.assign(calls_.held().begin(), calls_.held().end());
            made = calls_.calls();
        }
    }
    output.clear();
    for (RecordedCall& recorded : held) {
        recorded.request = withoutTokenMembers(recorded.request);  // as the journal shows it
        output += json ? callAsJson(recorded)
                       : seconds(recorded.time) + "  api " + std::to_string(recorded.api) + " " +
                             requestName(recorded) + " #" + std::to_string(recorded.number) + "  " +
                             recorded.request;
        output += "\n";
    }
    // With 250 calls made and 200 held, 50 are reported as no longer held.
    const uint64_t notHeld = made - held.size();
    const std::string limit = std::to_string(calls_.journalLimit());
    if (notHeld > 0 && json) {
        // One more JSON object on its own line, so a reader can still parse the output line by
        // line. With --json and no calls at all, the output stays empty.
        output += "{\"notHeld\":" + std::to_string(notHeld) + ",\"journalLimit\":" + limit + "}\n";
    } else if (notHeld > 0) {
        output += std::to_string(notHeld) + " earlier " + (notHeld == 1 ? "call" : "calls") +
                  (oneApi ? " with api " + std::to_string(api) : "") +
                  " no longer held: the journal keeps the last " + limit + " calls\n";
    } else if (made == 0 && !json) {
        output = oneApi ? "no call with api " + std::to_string(api) + " yet\n" : "no calls yet\n";
    }
    return true;
}

}  // namespace sim::cli

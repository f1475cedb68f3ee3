// expect-log: a line of the plug-in's output that holds a text.
#include "sim/cli/ExpectLog.h"

#include <algorithm>

#include "sim/cli/Session.h"
#include "sim/cli/Text.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for a line looks whether the plug-in has ended or the run stops (new lines
// end it at once).
constexpr std::chrono::milliseconds kEndCheck{100};

}  // namespace

// The wait is taken off the end first, then the label off the front: "sdk| link up 2s" gives a
// wait of 2s, then the origin Sdk and the text "link up".
bool parseLogExpectation(const std::string& args, LogExpectation& expectation,
                         std::string& problem) {
    expectation = {};
    expectation.text = args;
    const size_t last = args.find_last_of(" \t");
    // With no blank in args the single word starts at 0, so a lone "2s" is read as the wait,
    // leaves no text and ends in the usage message.
    const size_t word = last == std::string::npos ? 0 : last + 1;
    std::chrono::milliseconds wait;
    // A last word that is no duration stays part of the text, and wait stays empty so that the
    // caller applies its default.
    if (parseDuration(args.substr(word), wait)) {
        expectation.text = trim(args.substr(0, word));
        expectation.wait = wait;
    }
    for (LineOrigin origin : {LineOrigin::App, LineOrigin::Sdk, LineOrigin::Thrift}) {
        const std::string label = originName(origin) + std::string("| ");
        if (expectation.text.compare(0, label.size(), label) == 0) {
            expectation.text = trim(expectation.text.substr(label.size()));
            expectation.origin = origin;
            break;
        }
    }
    if (expectation.text.empty()) {
        problem = kExpectLogUsage;
        return false;
    }
    return true;
}

// Searches the output history from context.logFrom on, in short waits, until a line matches, the
// time is up, the run stops or the plug-in has ended. The result goes to call.output either way,
// and logFrom moves on only when a line was found, so a failed step leaves the place of the search
// as it was.
bool Session::expectLog(VerbCall& call) {
    std::string& output = call.output;
    CommandContext& context = call.context;
    LogExpectation expected;
    if (!parseLogExpectation(call.line.rest, expected, output)) return false;
    const std::chrono::milliseconds wait = expected.wait.value_or(kExpectWait);
    const auto deadline = Clock::now() + wait;
    std::string ended;
    uint64_t found = 0;
    for (;;) {
        // Each wait ends after kEndCheck at the latest, or at the deadline if that is sooner, so
        // that the checks below get their turn. The search comes before the deadline test, so a
        // wait of 0 ms still looks once.
        found = outputHistory_.waitFor(expected.text, expected.origin, context.logFrom,
                                       std::min(deadline, Clock::now() + kEndCheck));
        if (found != 0 || Clock::now() >= deadline) break;
        {
            // mutex_ is held just for reading stopping_, not during the waits, so other threads
            // can take it meanwhile.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                output = "stopped while waiting";
                return false;
            }
        }
        if (supervisor_->gone()) {
            ended = supervisor_->endReport();  // once its last lines are in: look through them too
            // The last search uses a deadline of now: after the plug-in's end no new line is worth
            // waiting for, but one that came in since the previous look still counts as a match.
            found = outputHistory_.waitFor(expected.text, expected.origin, context.logFrom,
                                           Clock::now());
            break;
        }
    }
    if (found != 0) {
        context.logFrom = found + 1;
        output =
            "line " + std::to_string(found) + " of the plug-in's output holds " + expected.text;
        return true;
    }
    const bool marked = context.logFrom > 1;
    output = std::string("expected a line of the ") +
             (expected.origin == LineOrigin::App   ? "plug-in's own"
              : expected.origin == LineOrigin::Sdk ? "SDK's"
                                                   : "Thrift library's") +
             " output holding '" + expected.text + "' " +
             (marked ? "after line " + std::to_string(context.logFrom - 1) +
                           " (the one the last passing expect-log matched)"
                     : "since the start");
    // When the plug-in ended early, its end report explains the failure, and the length of the
    // wait and the recent lines are left out.
    if (!ended.empty()) {
        output += "; " + ended;
        return false;
    }
    output += " within " + std::to_string(wait.count()) + " ms";
    uint64_t notHeld = 0;
    std::vector<std::string> lines =
        outputHistory_.lastShown(context.logFrom, kRecentOutputLines, notHeld);
    if (notHeld > 0) {
        output += " (" + std::to_string(notHeld) + " of those lines are no longer held: the " +
                  "simulator keeps the last " + std::to_string(kOutputHistoryLimit) + ")";
    }
    if (lines.empty()) {
        output += std::string("; no line came") + (marked ? " after it" : "");
        return false;
    }
    output += "; the last " + std::to_string(lines.size()) + " lines of output " +
              (marked ? "after it:" : "since the start:");
    for (const std::string& line : lines) output += "\n  " + line;
    return false;
}

}  // namespace sim::cli

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli/JsonSubset.h"

namespace sim::cli {

// The arguments of expect-call, as a reader sees them.
inline constexpr const char* kExpectCallUsage =
    "usage: expect-call API [where JSON-OBJECT] [times N | at-least N | never] [DURATION] "
    "(N a whole number from 1, a duration as 250ms or 2s)";

// What one expect-call checks: how many calls with `api` whose request holds `where` (every
// call when there is no clause) came, and how long it waits for them.
struct CallExpectation {
    enum class Count { AtLeast, Times, Never };
    int api = 0;
    std::string where;  // the JSON object as written, empty for none
    OwnedJson whereValue;
    Count count = Count::AtLeast;  // without a count word: at least one
    uint64_t n = 1;
    std::optional<std::chrono::milliseconds> wait;  // empty: the step's default
};

// Reads `API [where JSON-OBJECT] [times N | at-least N | never] [DURATION]`; false, with what is
// wrong in `problem`, when the words are not that.
bool parseCallExpectation(const std::string& args, CallExpectation& expectation,
                          std::string& problem);

// Whether the request holds the expectation's where clause (any request does without one).
bool requestHolds(const CallExpectation& expectation, const std::string& request);

// The members of the where clause that the request does not hold, each as the matcher says it
// (".key: expected 1, got 2", ".key: missing"); one entry when the request is no JSON object.
std::vector<std::string> differingMembers(json_object* where, const std::string& request);

// The calls of one api that an expect-call looks at, and how many of them held its clause.
struct CallWindow {
    uint64_t calls = 0;    // made since the last expect-call of the api took them into account
    uint64_t matches = 0;  // of those, the ones holding the clause (all without one)
    // Counted from the journal, which no longer held `notHeld` of the calls when they were
    // looked for: `matches` counts among the ones it held.
    uint64_t notHeld = 0;
    uint64_t looked = 0;  // the number of the api's last call looked at, from the journal
};

enum class Verdict { Waiting, Passed, Failed };

// How the expectation stands on the window; `over` once no more calls will be waited for (the
// time is up, or the plug-in has ended). A window the journal no longer holds whole decides
// only what the calls it holds prove.
Verdict judge(const CallExpectation& expectation, const CallWindow& window, bool over);

}  // namespace sim::cli

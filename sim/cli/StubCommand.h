#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sim/RouterService.h"
#include "sim/cli/JsonSubset.h"

namespace sim::cli {

// What a rule does to a call it applies to.
struct StubEffect {
    sim::Fault fault = sim::Fault::None;  // met instead of an answer; `text` is its text
    bool answers = false;                 // `text` is answered instead of the model's reply
    std::string text;
    std::chrono::milliseconds delay{0};  // the model's reply comes this much later
};

// Which of the calls a rule matches it applies to.
struct StubCount {
    enum class Mode { Every, Times, After };
    Mode mode = Mode::Every;
    uint64_t n = 0;  // Times: the next n, then the rule is gone; After: those after the first n
};

// A fault or a reply for the calls with `api` whose request holds `where` (every one without).
struct StubRule {
    int api = 0;
    std::string shown;  // the command as given, for status and the log
    OwnedJson where;    // null: every call of the api
    StubEffect effect;
    StubCount count;
};

// A `fault` or `reply` command: a rule to set, or (fault only) "API clear" and "clear".
struct StubCommand {
    enum class Action { ClearAll, Clear, Set } action = Action::Set;
    StubRule rule;  // its api is the one to clear for Clear
};

// Reads the arguments of `verb` ("fault" or "reply"); false, with what is wrong in `problem`,
// when they are none of its forms.
bool parseStubCommand(const std::string& verb, const std::string& args, StubCommand& command,
                      std::string& problem);

}  // namespace sim::cli

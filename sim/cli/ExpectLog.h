#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sim/cli/SdkLines.h"

namespace sim::cli {

// The arguments of expect-log, as a reader sees them.
inline constexpr const char* kExpectLogUsage =
    "usage: expect-log TEXT [DURATION] (in the plug-in's own lines, in the SDK's with sdk| TEXT, "
    "in Thrift's with thrift| TEXT; a last word that is a duration, as 250ms or 2s, is the wait)";

// What one expect-log looks for in the plug-in's output, and how long it waits.
struct LogExpectation {
    std::string text;
    // Whose lines: the app's own, unless TEXT begins with the label of the SDK's or Thrift's
    // lines as the log shows them ("sdk| ", "thrift| "; "app| " for the app's, said outright).
    LineOrigin origin = LineOrigin::App;
    std::optional<std::chrono::milliseconds> wait;  // empty: the step's default
};

// Reads `[LABEL| ]TEXT [DURATION]`; false, with what is wrong in `problem`, when there is no
// text.
bool parseLogExpectation(const std::string& args, LogExpectation& expectation,
                         std::string& problem);

}  // namespace sim::cli

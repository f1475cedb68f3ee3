#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sim::cli {

// The arguments of expect-log, as a reader sees them.
inline constexpr const char* kExpectLogUsage =
    "usage: expect-log TEXT [DURATION] (a last word that is a duration, as 250ms or 2s, is the "
    "wait)";

// What one expect-log looks for in the plug-in's output, and how long it waits.
struct LogExpectation {
    std::string text;
    std::optional<std::chrono::milliseconds> wait;  // empty: the step's default
};

// Reads `TEXT [DURATION]`; false, with what is wrong in `problem`, when there is no text.
bool parseLogExpectation(const std::string& args, LogExpectation& expectation,
                         std::string& problem);

}  // namespace sim::cli

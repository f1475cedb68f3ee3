#pragma once

#include <string>
#include <vector>

namespace sim::cli {

// One step of a scenario: a line of the command language, with where it came from and how it
// went ("ok", "FAILED", or "skipped" when an earlier step failed or the run ended first).
struct ScenarioStep {
    int line = 0;
    std::string text;
    std::string shown;  // as the log shows it: once run, with its variables' values, redacted
    std::string result = "skipped";
    std::string detail;  // what it said, redacted as `shown`
    double seconds = 0;  // how long it ran
};

struct Scenario {
    std::string path;
    std::vector<ScenarioStep> steps;
};

// What is wrong with a step of a scenario (an unknown verb, arguments it does not take), or the
// empty text when nothing is.
std::string stepProblem(const std::string& line);

// Reads a scenario: one step per line, blank lines and lines starting with '#' ignored. Throws
// std::runtime_error naming the file and line of the first step that is wrong, or when the
// scenario has no step at all.
Scenario loadScenario(const std::string& path);

// The closing table: one row per step, then a total line.
std::string summaryTable(const Scenario& scenario);

}  // namespace sim::cli

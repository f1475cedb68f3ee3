#pragma once

#include <string>
#include <vector>

namespace sim::cli {

// One step of a scenario: a line of the command language, with where it came from and how it
// went ("ok", "FAILED", or "skipped" when an earlier step failed or the run ended first).
struct ScenarioStep {
    int line = 0;
    std::string text;
    std::string result = "skipped";
    std::string detail;
};

struct Scenario {
    std::string path;
    std::vector<ScenarioStep> steps;
};

// The verbs of the command language, as scenarios and the control socket take them.
bool knownVerb(const std::string& verb);
// The first word of a command line.
std::string verbOf(const std::string& line);

// Reads a scenario: one step per line, blank lines and lines starting with '#' ignored.
// Throws std::runtime_error naming the file and line of the first unknown verb.
Scenario loadScenario(const std::string& path);

// The closing table: one row per step, then a total line.
std::string summaryTable(const Scenario& scenario);

}  // namespace sim::cli

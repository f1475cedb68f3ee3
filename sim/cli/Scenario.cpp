#include "sim/cli/Scenario.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/cli/Redaction.h"
#include "sim/cli/Text.h"
#include "sim/cli/Verbs.h"

namespace sim::cli {

std::string stepProblem(const std::string& line) {
    const VerbLine split = splitVerbLine(line);
    const Verb* verb = findVerb(split.verb);
    if (verb == nullptr) return "unknown step '" + split.verb + "'";
    if (verb->reach == VerbReach::ControlOnly) return verb->notAStep;
    return verb->check(*verb, split);
}

Scenario loadScenario(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the scenario " + path);
    Scenario scenario{path, {}};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        std::string problem = stepProblem(line);
        if (!problem.empty()) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + problem);
        }
        ScenarioStep step;
        step.line = number;
        step.text = line;
        scenario.steps.push_back(step);
    }
    if (scenario.steps.empty()) {
        throw std::runtime_error("the scenario " + path + " has no steps");
    }
    return scenario;
}

std::string summaryTable(const Scenario& scenario) {
    std::ostringstream out;
    size_t ok = 0, failed = 0, skipped = 0;
    out << "scenario " << scenario.path << "\n";
    out << "  line  result   step\n";
    for (const ScenarioStep& step : scenario.steps) {
        std::string text = shownCommand(step.text);
        if (text.size() > 64) text = text.substr(0, 61) + "...";
        char row[32];
        std::snprintf(row, sizeof row, "  %4d  %-7s  ", step.line, step.result.c_str());
        out << row << text << "\n";
        if (step.result == "ok") {
            ++ok;
        } else if (step.result == "FAILED") {
            ++failed;
        } else {
            ++skipped;
        }
    }
    out << "  " << scenario.steps.size() << " steps: " << ok << " ok, " << failed << " failed, "
        << skipped << " skipped\n";
    return out.str();
}

}  // namespace sim::cli

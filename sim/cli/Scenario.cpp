#include "sim/cli/Scenario.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/cli/Redaction.h"
#include "sim/cli/ScenarioVariables.h"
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

namespace {

// A step of a scenario being read, after the steps before it, which captured `captured`: each
// variable it refers to must be among them. The arguments of a step that refers to any are
// checked when it runs, with the values in (a value may be what makes them right), but for
// capture's own, which are taken as written.
std::string readStepProblem(const std::string& line, std::set<std::string>& captured) {
    const VerbLine split = splitVerbLine(line);
    const std::vector<std::string> references = variableReferences(split.rest);
    for (const std::string& name : references) {
        if (captured.count(name) == 0) {
            return "${" + name + "} is not captured by any step before this one (capture " + name +
                   " [MEMBER-PATH] takes it from a reply)";
        }
    }
    if (split.verb == "capture") {
        std::string name;
        std::string problem = captureProblem(split.rest, name);
        captured.insert(name);
        return problem;
    }
    const Verb* verb = findVerb(split.verb);
    if (references.empty() || verb == nullptr || verb->reach == VerbReach::ControlOnly)
        return stepProblem(line);
    return "";
}

}  // namespace

Scenario loadScenario(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the scenario " + path);
    Scenario scenario{path, {}};
    std::set<std::string> captured;  // by the steps so far
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        std::string problem = readStepProblem(line, captured);
        if (!problem.empty()) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + problem);
        }
        ScenarioStep step;
        step.line = number;
        step.text = line;
        step.shown = shownCommand(line);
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
        std::string text = step.shown;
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

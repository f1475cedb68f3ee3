#include "sim/cli/Scenario.h"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/cli/CallMatch.h"
#include "sim/cli/ExpectLog.h"
#include "sim/cli/FaultCommand.h"
#include "sim/cli/JsonSubset.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/ScenarioVariables.h"
#include "sim/cli/Text.h"

namespace sim::cli {

namespace {

bool isDuration(const std::string& word) {
    std::chrono::milliseconds ignored;
    return parseDuration(word, ignored);
}

bool isInt(const std::string& word) {
    int ignored = 0;
    return parseInt(word, ignored);
}

std::string jsonProblem(const std::string& text) {
    OwnedJson ignored;
    std::string problem;
    return parseWholeJson(text, ignored, problem) ? "" : "no JSON (" + problem + "): " + text;
}

// `expect-exit CODE [DURATION]`.
std::string numberAndWait(const std::vector<std::string>& args, const char* usage) {
    bool fits = !args.empty() && args.size() <= 2 && isInt(args[0]) &&
                (args.size() == 1 || isDuration(args[1]));
    return fits ? "" : std::string("usage: ") + usage + " (a duration as 250ms or 2s)";
}

}  // namespace

bool isScenarioOnlyStep(const std::string& verb) {
    static const std::set<std::string> steps = {"expect",      "expect-not", "expect-reply",
                                                "expect-exit", "expect-log", "capture",
                                                "wait",        "log"};
    return steps.count(verb) != 0;
}

std::string stepProblem(const std::string& line) {
    std::string rest;
    const std::string verb = firstWord(line, rest);
    const std::vector<std::string> args = words(rest);
    if (verb == "request") return rest.empty() ? "usage: request JSON" : jsonProblem(rest);
    if (verb == "expect-reply")
        return rest.empty() ? "usage: expect-reply JSON" : jsonProblem(rest);
    if (verb == "notify") {
        return !args.empty() && isInt(args[0]) ? "" : "usage: notify TYPE [TEXT] (TYPE a number)";
    }
    if (verb == "expect" || verb == "expect-not") {
        return rest.empty() ? "usage: " + verb + " TEXT" : "";
    }
    if (verb == "expect-call") {
        CallExpectation ignored;
        std::string problem;
        return parseCallExpectation(rest, ignored, problem) ? "" : problem;
    }
    if (verb == "expect-exit") return numberAndWait(args, "expect-exit CODE [DURATION]");
    if (verb == "expect-log") {
        LogExpectation ignored;
        std::string problem;
        return parseLogExpectation(rest, ignored, problem) ? "" : problem;
    }
    if (verb == "capture") {
        std::string ignored;
        return captureProblem(rest, ignored);
    }
    if (verb == "wait") {
        return args.size() == 1 && isDuration(args[0]) ? "" : "usage: wait DURATION (250ms, 1.5s)";
    }
    if (verb == "fault") {
        FaultCommand ignored;
        std::string problem;
        return parseFault(args, ignored, problem) ? "" : problem;
    }
    if (verb == "export" || verb == "load") return rest.empty() ? "usage: " + verb + " FILE" : "";
    if (verb == "set") return rest.empty() ? "usage: set PATH JSON" : "";
    if (verb == "reset" || verb == "term" || verb == "restart" || verb == "status") {
        return args.empty() ? "" : verb + " takes no arguments";
    }
    if (verb == "log") return "";
    if (verb == "stop") {
        return "stop is a control command, not a step: a scenario ends after its last step "
               "(term and expect-exit end the plug-in)";
    }
    if (verb == "calls") {
        return "calls is a control command, not a step: a failed expect-call shows the calls "
               "closest to what it expected";
    }
    return "unknown step '" + verb + "'";
}

namespace {

bool isStep(const std::string& verb) {
    static const std::set<std::string> control = {"request", "notify", "fault",      "reset",
                                                  "export",  "load",   "set",        "term",
                                                  "restart", "status", "expect-call"};
    return isScenarioOnlyStep(verb) || control.count(verb) != 0;
}

// A step of a scenario being read, after the steps before it, which captured `captured`: each
// variable it refers to must be among them. The arguments of a step that refers to any are
// checked when it runs, with the values in (a value may be what makes them right), but for
// capture's own, which are taken as written.
std::string readStepProblem(const std::string& line, std::set<std::string>& captured) {
    std::string rest;
    const std::string verb = firstWord(line, rest);
    const std::vector<std::string> references = variableReferences(rest);
    for (const std::string& name : references) {
        if (captured.count(name) == 0) {
            return "${" + name + "} is not captured by any step before this one (capture " + name +
                   " [MEMBER-PATH] takes it from a reply)";
        }
    }
    if (verb == "capture") {
        std::string name;
        std::string problem = captureProblem(rest, name);
        captured.insert(name);
        return problem;
    }
    if (references.empty() || !isStep(verb)) return stepProblem(line);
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

#include "sim/cli/Scenario.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace sim::cli {

bool knownVerb(const std::string& verb) {
    static const std::set<std::string> verbs = {
        "request", "notify",  "expect", "expect-not", "expect-call", "expect-exit",
        "wait",    "fault",   "reset",  "export",     "load",        "set",
        "term",    "restart", "status", "stop",       "log",
    };
    return verbs.count(verb) != 0;
}

std::string verbOf(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
        std::string verb = verbOf(line);
        if (!knownVerb(verb) || verb == "stop") {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": unknown step '" +
                                     verb + "'");
        }
        ScenarioStep step;
        step.line = number;
        step.text = line;
        scenario.steps.push_back(step);
    }
    return scenario;
}

std::string summaryTable(const Scenario& scenario) {
    std::ostringstream out;
    size_t ok = 0, failed = 0, skipped = 0;
    out << "scenario " << scenario.path << "\n";
    out << "  line  result   step\n";
    for (const ScenarioStep& step : scenario.steps) {
        std::string text = step.text.size() > 64 ? step.text.substr(0, 61) + "..." : step.text;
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

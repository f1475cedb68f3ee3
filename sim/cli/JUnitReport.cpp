/*
 * Builds the whole report as one string. The test cases are written first, because the opening
 * testsuite tag carries totals that are known only after the last step; document then puts the
 * head around them. Step texts, paths and messages pass through xmlEscaped, with the place telling
 * whether they stand in an attribute or in element content.
 */
#include "sim/cli/JUnitReport.h"

#include <cstdio>

#include "sim/cli/Scenario.h"
#include "sim/cli/XmlText.h"

namespace sim::cli {
namespace {

std::string attribute(const std::string& text) { return xmlEscaped(text, XmlPlace::Attribute); }

std::string seconds(double time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", time);
    return text;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// `<tag message="its first line">all of it</tag>`, indented as within a testcase.
std::string outcome(const char* tag, const std::string& message) {
    // Without a line break find gives npos, and the summary is the whole message.
    const std::string summary = message.substr(0, message.find('\n'));
    return std::string("    <") + tag + " message=\"" + attribute(summary) + "\">" +
           xmlEscaped(message, XmlPlace::Content) + "</" + tag + ">\n";
}

std::string document(const std::string& path, size_t tests, size_t failures, size_t errors,
                     size_t skipped, double time, const std::string& cases) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"" + attribute(path) +
           "\" tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
           "\" time=\"" + seconds(time) + "\">\n" + cases + "</testsuite>\n";
}

}  // namespace

// Steps that went ok, FAILED and not run give tests 3, failures 1, errors 0 and skipped 1.
std::string junitReport(const Scenario& scenario) {
    const std::string file = fileName(scenario.path);
    size_t failed = 0, skipped = 0;
    double total = 0;
    std::string cases;
    for (const ScenarioStep& step : scenario.steps) {
        total += step.seconds;
        cases += "  <testcase classname=\"" + attribute(file) + "\" name=\"" +
                 attribute("line " + std::to_string(step.line) + ": " + step.shown) + "\" time=\"" +
                 seconds(step.seconds) + "\"";
        if (step.result == "ok") {
            cases += "/>\n";
        } else if (step.result == "FAILED") {
            cases += ">\n" + outcome("failure", step.detail) + "  </testcase>\n";
            ++failed;
        } else {
            // Steps are taken in order, so a failure counted by now came before this one. With
            // none counted, the run ended for another reason. Both texts are free of characters
            // that need escaping.
            const char* why = failed > 0 ? "not run: an earlier step failed"
                                         : "not run: the run ended before this step";
            cases += ">\n    <skipped message=\"" + std::string(why) + "\"/>\n  </testcase>\n";
            ++skipped;
        }
    }
    // A failed step counts as a failure; errors are kept for a run that could not start.
    return document(scenario.path, scenario.steps.size(), failed, 0, skipped, total, cases);
}

std::string junitStartFailure(const std::string& scenarioPath, const std::string& message) {
    // The single case has a fixed name and no time, since there is no step to take them from.
    const std::string cases = "  <testcase classname=\"" + attribute(fileName(scenarioPath)) +
                              "\" name=\"the run could not start\" time=\"0.000\">\n" +
                              outcome("error", message) + "  </testcase>\n";
    return document(scenarioPath, 1, 0, 1, 0, 0, cases);
}

}  // namespace sim::cli

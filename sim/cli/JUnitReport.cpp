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

}  // namespace

std::string junitReport(const Scenario& scenario) {
    const std::string file = scenario.path.substr(scenario.path.rfind('/') + 1);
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
            const std::string summary = step.detail.substr(0, step.detail.find('\n'));
            cases += ">\n    <failure message=\"" + attribute(summary) + "\">" +
                     xmlEscaped(step.detail, XmlPlace::Content) + "</failure>\n  </testcase>\n";
            ++failed;
        } else {
            const char* why = failed > 0 ? "not run: an earlier step failed"
                                         : "not run: the run ended before this step";
            cases += ">\n    <skipped message=\"" + std::string(why) + "\"/>\n  </testcase>\n";
            ++skipped;
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"" +
           attribute(scenario.path) + "\" tests=\"" + std::to_string(scenario.steps.size()) +
           "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" + seconds(total) + "\">\n" + cases +
           "</testsuite>\n";
}

}  // namespace sim::cli

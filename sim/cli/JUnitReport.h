#pragma once

#include <string>

namespace sim::cli {

struct Scenario;

// The scenario's steps as a JUnit XML report, for CI: one testsuite named after the scenario's
// file, one testcase per step ("line N: " and the step as shown), with its time, a failure
// element holding the message of a failed step and a skipped element for a step not run.
std::string junitReport(const Scenario& scenario);

// The report of a run that could not start (a scenario that cannot be read, a manifest that is
// no file): one testcase in error with the message, so that CI shows why there are no steps.
std::string junitStartFailure(const std::string& scenarioPath, const std::string& message);

}  // namespace sim::cli

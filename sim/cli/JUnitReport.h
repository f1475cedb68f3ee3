#pragma once

#include <string>

namespace sim::cli {

struct Scenario;

// The scenario's steps as a JUnit XML report, for CI: one testsuite named after the scenario's
// file, one testcase per step ("line N: " and the step as shown), with its time, a failure
// element holding the message of a failed step and a skipped element for a step not run.
std::string junitReport(const Scenario& scenario);

}  // namespace sim::cli

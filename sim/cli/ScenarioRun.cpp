// The scenario runner: the steps of --scenario's scenario, which ends the run, and of one the
// control socket's `scenario` starts in the running session (the console's Run).
#include <iostream>

#include "sim/cli/Redaction.h"
#include "sim/cli/Scenario.h"
#include "sim/cli/Session.h"
#include "sim/cli/Text.h"
#include "sim/model/ModelJson.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;
using sim::model::JsonPtr;

json_object* jsonText(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// How a step stands while its scenario runs: those after the one running have not run yet.
std::string stepResult(const ScenarioStep& step, size_t at, size_t running, bool runs) {
    if (!runs || at < running) return step.result;
    return at == running ? "running" : "pending";
}

}  // namespace

CommandContext Session::scenarioContext() {
    CommandContext context;
    context.scenario = true;
    context.variables = ScenarioVariables(
        manifestToken_, [this](const std::string& secret) { log_->hideEverywhere(secret); });
    return context;
}

bool Session::runSteps(Scenario& scenario, CommandContext& context) {
    const ScenarioVariables& variables = context.variables;
    for (size_t at = 0; at < scenario.steps.size(); ++at) {
        ScenarioStep& step = scenario.steps[at];
        const Clock::time_point started = Clock::now();
        std::string line;
        std::string output;
        bool ok = variables.substitute(step.text, line, output);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || stopRequested_) break;
            scenarioStep_ = at;
            // Redacted after the values are in: a value may be a secret.
            step.shown = variables.shown(shownCommand(ok ? line : step.text));
        }
        log_->info("step " + std::to_string(step.line) + ": " + step.shown);
        try {
            ok = ok && execute(line, output, context);
        } catch (const std::exception& error) {
            ok = false;
            output = error.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        step.result = ok ? "ok" : "FAILED";
        step.detail = variables.shown(output);
        step.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!ok) {
            scenarioFailure_ = "scenario FAILED at " + scenario.path + ":" +
                               std::to_string(step.line) + ": " + step.shown + ": " + step.detail;
            return false;
        }
    }
    return true;
}

void Session::finishScenario(const Scenario& scenario, bool failed) {
    if (failed) {
        std::string failure;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure = scenarioFailure_;
        }
        log_->info(failure);
        std::cerr << "qlrouter-sim: " << failure << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Interrupted before the end: the steps left are not a pass.
        bool passed = !failed;
        for (const ScenarioStep& step : scenario.steps) passed = passed && step.result == "ok";
        scenarioStatus_ = passed ? 0 : 1;
        scenarioDone_ = true;
        scenarioRunning_ = false;  // before the line: the state read after it shows the end
        scenarioEndedAt_ = log_->now();
    }
    log_->info(failed ? "scenario failed" : "scenario done");
}

void Session::runScenario(std::shared_ptr<Scenario> scenario) {
    CommandContext context = scenarioContext();
    const bool failed = !runSteps(*scenario, context);
    finishScenario(*scenario, failed);
    requestStop(failed ? 1 : 0);
}

// As a run with --scenario does, the scenario runs from the plug-in's start: the plug-in is
// restarted first (started, when it is not running), and its expect-call and expect-log steps
// look at the calls and lines from the restart on.
void Session::runControlScenario(std::shared_ptr<Scenario> scenario) {
    CommandContext context = scenarioContext();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        context.callsSeen = calls_.marksNow();
    }
    context.logFrom = outputHistory_.nextNumber();
    log_->info("scenario " + scenario->path + ": restarting the plug-in to run it from its start");
    std::string output;
    bool failed = !execute("restart", output, context);
    if (failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        scenarioFailure_ = "scenario FAILED at " + scenario->path + ": " + output;
    }
    failed = failed || !runSteps(*scenario, context);
    finishScenario(*scenario, failed);
}

bool Session::startScenario(VerbCall& call) {
    if (!options_.scenarioPath.empty()) {
        call.output = "this run has its --scenario: it takes no other";
        return false;
    }
    auto scenario = std::make_shared<Scenario>(loadScenario(call.line.rest));
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (scenarioRunning_) {
            call.output = "the scenario " + scenario_->path + " is running (step " +
                          std::to_string(scenario_->steps[scenarioStep_].line) +
                          "): it must end first";
            return false;
        }
        if (stopping_ || stopRequested_) {
            call.output = "the simulator is stopping";
            return false;
        }
        scenarioRunning_ = true;
        scenarioStep_ = 0;
        scenarioFailure_.clear();
        scenario_ = scenario;
        finished.swap(scenarioThread_);  // the one run last, which has ended or is ending
        scenarioThread_ = std::thread(&Session::runControlScenario, this, scenario);
    }
    if (finished.joinable()) finished.join();
    call.output = "scenario " + scenario->path +
                  " started: " + std::to_string(scenario->steps.size()) + " steps";
    return true;
}

std::string Session::describeScenario() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scenario_) return "null";
    JsonPtr shown(json_object_new_object());
    json_object_object_add(shown.get(), "path", jsonText(scenario_->path));
    json_object_object_add(shown.get(), "running", json_object_new_boolean(scenarioRunning_));
    json_object* steps = json_object_new_array();
    for (size_t at = 0; at < scenario_->steps.size(); ++at) {
        const ScenarioStep& step = scenario_->steps[at];
        json_object* row = json_object_new_object();
        json_object_object_add(row, "line", json_object_new_int(step.line));
        json_object_object_add(row, "step", jsonText(step.shown));
        json_object_object_add(row, "result",
                               jsonText(stepResult(step, at, scenarioStep_, scenarioRunning_)));
        json_object_object_add(row, "detail", jsonText(step.detail));
        json_object_object_add(
            row, "seconds",
            json_object_new_double_s(step.seconds, secondsText(step.seconds).c_str()));
        json_object_array_add(steps, row);
    }
    json_object_object_add(shown.get(), "steps", steps);
    json_object_object_add(shown.get(), "failure", jsonText(scenarioFailure_));
    return json_object_to_json_string_ext(shown.get(), JSON_C_TO_STRING_PLAIN);
}

}  // namespace sim::cli

#pragma once

#include <string>
#include <vector>

namespace sim::cli {

class Session;
struct CommandContext;

// One line of the command language, split: the verb, the rest of the line as written, and the
// rest's words.
struct VerbLine {
    std::string verb;
    std::string rest;
    std::vector<std::string> args;
};
VerbLine splitVerbLine(const std::string& line);

// What a verb's handler is given, and where it says what it has to say.
struct VerbCall {
    const VerbLine& line;
    std::string& output;
    CommandContext& context;
};

// Where a verb may be given: anywhere (the control socket, the CLI and a scenario), only on the
// control socket and the CLI, or only in a scenario (a step that looks at what the steps before
// it did; the control socket still takes it).
enum class VerbReach { Anywhere, ControlOnly, ScenarioOnly };

// One verb of the command language: the control commands and the scenario steps.
struct Verb {
    const char* name;
    const char* usage;  // its arguments as help shows them, empty for none
    VerbReach reach;
    // What is wrong with the arguments, empty when nothing is; checked before a scenario starts
    // and before the handler runs.
    std::string (*check)(const Verb& verb, const VerbLine& line);
    bool (Session::*handle)(VerbCall& call);
    // Why a control-only verb is no step, for a scenario that has it.
    const char* notAStep = "";
};

const std::vector<Verb>& verbTable();
// The verb of that name, nullptr when there is none.
const Verb* findVerb(const std::string& name);

// The verbs the CLI sends to a running simulator, as the usage text lists them.
std::string controlCommandsHelp();
// The steps only a scenario takes, as the usage text lists them.
std::string scenarioStepsHelp();

}  // namespace sim::cli

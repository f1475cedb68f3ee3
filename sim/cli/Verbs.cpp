/*
 * Keeps the one table of verbs for control commands and scenario steps, and looks verbs up in it.
 * A row ties a name and its usage to where the verb may be used, a check of its arguments and the
 * Session method behind it. splitVerbLine cuts a line into the form the checks take, and findVerb
 * gives the row for its verb. A check returns an empty string when the line fits and otherwise the
 * message to show; what it parses on the way is thrown away. Both help texts are built from the
 * same table, so a new row shows up there by itself.
 */
#include "sim/cli/Verbs.h"

#include <chrono>

#include "sim/cli/ApiNames.h"
#include "sim/cli/CallMatch.h"
#include "sim/cli/ExpectLog.h"
#include "sim/cli/JsonSubset.h"
#include "sim/cli/ScenarioVariables.h"
#include "sim/cli/ServiceCommand.h"
#include "sim/cli/Session.h"
#include "sim/cli/StubCommand.h"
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

// `usage` must point to a string, if only an empty one: its first character decides whether a
// blank is added. `term` gives "usage: term", `wait` gives "usage: wait DURATION".
std::string usageLine(const Verb& verb) {
    return std::string("usage: ") + verb.name + (*verb.usage ? " " : "") + verb.usage;
}

// Accepts whatever follows the verb; the rows of stop, calls and log use it.
std::string anything(const Verb&, const VerbLine&) { return ""; }

std::string noArguments(const Verb& verb, const VerbLine& line) {
    return line.args.empty() ? "" : std::string(verb.name) + " takes no arguments";
}

// Looks only at whether something follows the verb, not at its form. `rest` comes trimmed from
// splitVerbLine, so a line with nothing but blanks after the verb counts as empty.
std::string someText(const Verb& verb, const VerbLine& line) {
    return line.rest.empty() ? usageLine(verb) : "";
}

std::string oneJson(const Verb& verb, const VerbLine& line) {
    if (line.rest.empty()) return usageLine(verb);
    OwnedJson ignored;
    std::string problem;
    // Parses `rest` and not `args`, because splitting into words would lose the blanks inside JSON
    // strings.
    return parseWholeJson(line.rest, ignored, problem) ? ""
                                                       : "no JSON (" + problem + "): " + line.rest;
}

std::string notifyArguments(const Verb& verb, const VerbLine& line) {
    int ignored = 0;
    // Only the first word is checked; what follows is the free TEXT. The size test must come
    // first, as args[0] does not exist on a bare `notify`.
    if (!line.args.empty() && parseNotifyType(line.args[0], ignored)) return "";
    std::string names;
    // The names come from the table itself, so the message stays complete when a type is added to
    // it.
    for (const NotifyTypeName& entry : kNotifyTypeNames) {
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    return usageLine(verb) + " (TYPE a number, NAME one of " + names + ")";
}

std::string exitArguments(const Verb& verb, const VerbLine& line) {
    const std::vector<std::string>& args = line.args;
    // The order guards the indexing: args[0] is read only when there is a word, args[1] only when
    // there are two. "3" and "3 2s" fit; "3 2" does not, since a duration needs its unit.
    bool fits = !args.empty() && args.size() <= 2 && isInt(args[0]) &&
                (args.size() == 1 || isDuration(args[1]));
    return fits ? "" : usageLine(verb) + " (a duration as 250ms or 2s)";
}

std::string waitArguments(const Verb& verb, const VerbLine& line) {
    return line.args.size() == 1 && isDuration(line.args[0]) ? ""
                                                             : usageLine(verb) + " (250ms, 1.5s)";
}

std::string callExpectation(const Verb&, const VerbLine& line) {
    CallExpectation ignored;
    std::string problem;
    // The parser's own message is returned as it stands, without the usage line.
    return parseCallExpectation(line.rest, ignored, problem) ? "" : problem;
}

std::string logExpectation(const Verb&, const VerbLine& line) {
    LogExpectation ignored;
    std::string problem;
    return parseLogExpectation(line.rest, ignored, problem) ? "" : problem;
}

std::string captureArguments(const Verb&, const VerbLine& line) {
    std::string ignored;
    // captureProblem already answers as a check does, so its text is passed straight on.
    return captureProblem(line.rest, ignored);
}

// fault and reply.
std::string stubArguments(const Verb& verb, const VerbLine& line) {
    // The verb's name goes to the parser along with the text, as both verbs share this check and
    // the same Session method.
    StubCommand ignored;
    std::string problem;
    return parseStubCommand(verb.name, line.rest, ignored, problem)
               ? ""
               : problem + "; " + usageLine(verb);
}

// service and latency.
std::string serviceArguments(const Verb& verb, const VerbLine& line) {
    ServiceCommand ignored;
    if (parseServiceCommand(verb.name, line.args, ignored)) return "";
    // The std::string makes this compare characters, where two char pointers would compare
    // addresses. Only latency gets the hint: its usage says just SERVICE and DURATION, while the
    // usage of service already spells out its choices.
    return usageLine(verb) + (verb.name == std::string("latency")
                                  ? " (SERVICE pluginCenter, dataCenter or web; a duration as "
                                    "250ms or 2s)"
                                  : "");
}

// `journal [AFTER]`: the number of a line already seen.
std::string lineNumber(const Verb& verb, const VerbLine& line) {
    int after = 0;
    // No argument fits as well. `after` is compared only once parseInt has filled it, so "12" and
    // "0" pass, while "-1" and "x" get the usage line.
    const bool fits =
        line.args.empty() || (line.args.size() == 1 && parseInt(line.args[0], after) && after >= 0);
    return fits ? "" : usageLine(verb) + " (AFTER the number of a line seen, 0 for none)";
}

// Lists "name usage" of the verbs with the given reach, joined by " | " and wrapped as the
// usage text is indented.
std::string listed(bool (*wanted)(VerbReach)) {
    std::string text;
    std::string row = "    ";
    for (const Verb& verb : verbTable()) {
        if (!wanted(verb.reach)) continue;
        std::string entry = std::string(verb.name) + (*verb.usage ? " " : "") + verb.usage;
        // A row longer than its four blanks already holds an entry, so an entry too long for any
        // row still gets one of its own instead of leaving an empty row. The 3 is for " | ": with
        // a row of 80, an entry of 13 characters still fits (96) and one of 14 starts a new row.
        // The " |" that ends a wrapped row comes on top of the 96.
        if (row.size() > 4 && row.size() + entry.size() + 3 > 96) {
            text += row + " |\n";
            row = "    ";
        }
        row += (row.size() > 4 ? " | " : " ") + entry;
    }
    return text + row + "\n";
}

}  // namespace

// Gives the arguments twice: `rest` keeps the blanks between words as typed, `args` has the words
// alone. "log a   b" gives the verb "log", the rest "a   b" and the args "a" and "b". An empty
// line gives an empty verb, which findVerb does not find.
VerbLine splitVerbLine(const std::string& line) {
    VerbLine split;
    split.verb = firstWord(line, split.rest);
    split.args = words(split.rest);
    return split;
}

const std::vector<Verb>& verbTable() {
    using R = VerbReach;
    // Built once, on the first call, and const from then on, which is why findVerb can hand out
    // pointers into it. The order of rows is the order in the help texts. The ControlOnly rows
    // carry one more text, telling a scenario's author why the verb is no step and, for some, what
    // to use instead.
    static const std::vector<Verb> table = {
        {"request", "JSON", R::Anywhere, oneJson, &Session::sendRequest},
        {"notify", "TYPE|NAME [TEXT]", R::Anywhere, notifyArguments, &Session::sendNotify},
        {"fault",
         "API KIND [ARG] [where JSON-OBJECT] [once | times N | after N] | fault [API] clear",
         R::Anywhere, stubArguments, &Session::setStub},
        {"reply", "API JSON [where JSON-OBJECT] [once | times N | after N]", R::Anywhere,
         stubArguments, &Session::setStub},
        {"service", "pluginCenter|dataCenter|web down|up", R::Anywhere, serviceArguments,
         &Session::setService},
        {"latency", "SERVICE DURATION|clear", R::Anywhere, serviceArguments, &Session::setService},
        {"reset", "", R::Anywhere, noArguments, &Session::resetState},
        {"export", "FILE", R::Anywhere, someText, &Session::exportState},
        {"load", "FILE", R::Anywhere, someText, &Session::loadState},
        {"set", "PATH JSON", R::Anywhere, someText, &Session::setState},
        {"term", "", R::Anywhere, noArguments, &Session::terminatePlugin},
        {"restart", "", R::Anywhere, noArguments, &Session::restartPlugin},
        {"status", "", R::Anywhere, noArguments, &Session::showStatus},
        {"stop", "", R::ControlOnly, anything, &Session::stopSimulator,
         "stop is a control command, not a step: a scenario ends after its last step (term and "
         "expect-exit end the plug-in)"},
        {"expect-call", "API [where JSON-OBJECT] [times N | at-least N | never] [DURATION]",
         R::Anywhere, callExpectation, &Session::expectCall},
        {"calls", "[API] [--json]", R::ControlOnly, anything, &Session::listCalls,
         "calls is a control command, not a step: a failed expect-call shows the calls closest "
         "to what it expected"},
        {"scenario", "FILE", R::ControlOnly, someText, &Session::startScenario,
         "scenario is a control command, not a step: it starts a scenario in the running "
         "session"},
        {"journal", "[AFTER]", R::ControlOnly, lineNumber, &Session::showJournal,
         "journal is a control command, not a step: it shows the journal's last lines to the "
         "console"},
        {"state", "", R::ControlOnly, noArguments, &Session::showState,
         "state is a control command, not a step: export writes the router state to a file"},
        {"expect-reply", "JSON", R::ScenarioOnly, oneJson, &Session::expectReply},
        {"expect", "TEXT", R::ScenarioOnly, someText, &Session::expectText},
        {"expect-not", "TEXT", R::ScenarioOnly, someText, &Session::expectText},
        {"expect-exit", "CODE [DURATION]", R::ScenarioOnly, exitArguments, &Session::expectExit},
        {"wait", "DURATION", R::ScenarioOnly, waitArguments, &Session::waitStep},
        {"expect-log", "TEXT [DURATION]", R::ScenarioOnly, logExpectation, &Session::expectLog},
        {"capture", "NAME [MEMBER-PATH]", R::ScenarioOnly, captureArguments,
         &Session::captureValue},
        {"log", "TEXT", R::ScenarioOnly, anything, &Session::logLine},
    };
    return table;
}

// Names must match exactly, case included. The reach is not looked at: a ScenarioOnly verb is
// found for a control command too, so the caller has to compare `reach` itself.
const Verb* findVerb(const std::string& name) {
    for (const Verb& verb : verbTable()) {
        if (name == verb.name) return &verb;
    }
    return nullptr;
}

std::string controlCommandsHelp() {
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // listed() takes.
    return listed([](VerbReach reach) { return reach != VerbReach::ScenarioOnly; });
}

std::string scenarioStepsHelp() {
    // Lists only the verbs that are steps and nothing else. Those usable anywhere, such as request
    // or term, appear in controlCommandsHelp() instead, so the two lists together name each verb
    // once.
    return listed([](VerbReach reach) { return reach == VerbReach::ScenarioOnly; });
}

}  // namespace sim::cli

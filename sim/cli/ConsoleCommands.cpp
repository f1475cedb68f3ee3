// The control commands the console follows the session with: journal and state.
#include "sim/cli/ConsoleCommands.h"

#include "sim/cli/Session.h"
#include "sim/cli/Text.h"
#include "sim/cli/Verbs.h"
#include "sim/model/Media.h"
#include "sim/model/RouterModel.h"

namespace sim::cli {

bool isPollingCommand(const std::string& line) {
    std::string rest;
    const std::string verb = firstWord(line, rest);
    return verb == "journal" || verb == "state";
}

bool Session::showJournal(VerbCall& call) {
    int after = 0;  // the verb's check has made sure it is a number from 0, when given
    if (!call.line.args.empty()) parseInt(call.line.args[0], after);
    call.output = log_->feed().after(static_cast<uint64_t>(after));
    return true;
}

bool Session::showState(VerbCall& call) {
    showStatus(call);
    model_->tick();  // downloads progress with time, not only when the plug-in asks
    // Every part is a JSON text already: the process as `status` prints it, the state as the
    // model exports it, the media library's counts, the scenario running or run last.
    call.output = "{\"t\":" + secondsText(log_->now()) + ",\"plugin\":" + call.output +
                  ",\"router\":" + model_->exportState() +
                  ",\"media\":" + sim::model::Media::counts() +
                  ",\"scenario\":" + describeScenario() + "}";
    log_->feed().stateRead();
    return true;
}

}  // namespace sim::cli

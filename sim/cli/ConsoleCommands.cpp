// The control commands the console follows the session with: journal and state.
#include "sim/cli/ConsoleCommands.h"

#include <cstdio>

#include "sim/cli/Session.h"
#include "sim/cli/Text.h"
#include "sim/model/RouterModel.h"

namespace sim::cli {

bool isPollingCommand(const std::string& line) {
    std::string rest;
    const std::string verb = firstWord(line, rest);
    return verb == "journal" || verb == "state";
}

bool Session::showJournal(const std::string& args, std::string& output) {
    const std::vector<std::string> given = words(args);
    int after = 0;
    if (given.size() > 1 || (given.size() == 1 && (!parseInt(given[0], after) || after < 0))) {
        output = "usage: journal [AFTER] (AFTER the number of a line already seen, 0 for none)";
        return false;
    }
    output = log_->feed().after(static_cast<uint64_t>(after));
    return true;
}

bool Session::showState(const std::string& args, std::string& output) {
    if (!trim(args).empty()) {
        output = "state takes no arguments";
        return false;
    }
    char now[32];
    std::snprintf(now, sizeof now, "%.3f", log_->now());
    // Both parts are JSON texts already: the state as the model exports it, the process as
    // `status` prints it.
    output = std::string("{\"t\":") + now + ",\"plugin\":" + processStatus() +
             ",\"router\":" + model_->exportState() + "}";
    return true;
}

}  // namespace sim::cli

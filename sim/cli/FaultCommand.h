#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/RouterService.h"

namespace sim::cli {

// What a `fault` command sets, read from its words: "clear", "API clear", or "API KIND [ARG]".
struct FaultCommand {
    enum class Action { ClearAll, Clear, Set } action = Action::Set;
    int api = 0;
    sim::Fault kind = sim::Fault::None;
    std::string text;
    std::chrono::milliseconds delay{0};
    bool code = false;  // answer {"code":N} (the text) instead of the model's reply
};

// False, with the reason in `problem`, when the words are no fault command.
bool parseFault(const std::vector<std::string>& args, FaultCommand& spec, std::string& problem);

}  // namespace sim::cli

#pragma once

#include <string>

namespace sim::cli {

// True for the control commands that only read what the session shows (`journal`, `state`): the
// console sends them several times a second, so they are not logged as the others are.
bool isPollingCommand(const std::string& line);

}  // namespace sim::cli

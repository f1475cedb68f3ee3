#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/console/ConsoleServer.h"

namespace sim::console {

// `run --console`: the console is opened before the simulator runs and its address printed; when
// the run has ended by itself (not interrupted), the console stays open, showing the session as
// it ended, until SIGINT, SIGTERM or SIGHUP. Throws std::runtime_error when it cannot be opened.
std::unique_ptr<ConsoleServer> openConsole(const std::string& controlSocket, uint16_t port);
void keepOpenAfterRun(ConsoleServer& console, bool interrupted);

}  // namespace sim::console

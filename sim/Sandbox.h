#pragma once

namespace sim {

// Whether this process runs in qlrouter-sandbox (which sets QLROUTER_SANDBOX=1 and gives it a
// private /userdisk), where the router's ports and files are its own.
bool insideSandbox();

// Throws std::runtime_error saying how to run `what` in the sandbox when this process is not in
// one: there it would bind this machine's ports 80, 9090 and 9091 and write its real /etc.
void requireSandbox(const char* what);

}  // namespace sim

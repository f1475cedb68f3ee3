/*
 * Decides whether the process may take over the router's fixed ports and files, and turns a no
 * into an exception that says how to run it properly.
 */
#include "sim/Sandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

bool insideSandbox() {
    const char* flag = std::getenv("QLROUTER_SANDBOX");
    struct stat status {};
    // Both signs must agree: a flag of exactly "1" and an existing /userdisk directory. The order
    // matters, since strcmp needs a non-null string and st_mode means something only after stat
    // succeeds.
    return flag != nullptr && std::strcmp(flag, "1") == 0 && ::stat("/userdisk", &status) == 0 &&
           S_ISDIR(status.st_mode);
}

void requireSandbox(const char* what) {
    if (insideSandbox()) return;
    throw std::runtime_error(
        std::string(what) +
        ": refused outside the sandbox, where it would bind this machine's ports 80, 9090 and "
        "9091 and write its /etc/manifest and /etc/plugin_config. Run the test in one: "
        "qlrouter-sandbox -- ./my_tests, or each case in its own with ctest after "
        "qlrouter_add_test(my_tests) in CMake (not qlrouter-sim exec, whose router has the "
        "ports)");
}

}  // namespace sim

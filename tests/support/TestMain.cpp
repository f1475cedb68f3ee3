#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

// Tests write /etc/manifest and own the router's ports: they run only inside the sandbox.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    bool listing = testing::GTEST_FLAG(list_tests);
    struct stat userdisk;
    bool sandboxed =
        std::getenv("QLROUTER_SANDBOX") != nullptr && ::stat("/userdisk", &userdisk) == 0;
    if (!listing && !sandboxed) {
        std::cerr << "these tests run inside the sandbox: use ctest, or "
                     "sim/sandbox/qlrouter-sandbox -- "
                  << argv[0] << "\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}

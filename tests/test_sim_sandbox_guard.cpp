// The substitute router starts only inside the sandbox: elsewhere it would bind this machine's
// ports and the tests around it would write the real /etc. Each case runs in a sandbox of its
// own; taking its mark away makes the router see the machine outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sim/SubstituteRouter.h"

namespace {

// Sets QLROUTER_SANDBOX for the scope of the object (nullptr: unset), restoring "1" after.
struct SandboxMark {
    explicit SandboxMark(const char* value) {
        if (value == nullptr) {
            ::unsetenv("QLROUTER_SANDBOX");
        } else {
            ::setenv("QLROUTER_SANDBOX", value, 1);
        }
    }
    ~SandboxMark() { ::setenv("QLROUTER_SANDBOX", "1", 1); }
};

}  // namespace

TEST(SubstituteRouterGuard, StartRefusesOutsideTheSandboxAndSaysHow) {
    for (const char* mark : {static_cast<const char*>(nullptr), "0", ""}) {
        SCOPED_TRACE(mark == nullptr ? "unset" : mark);
        SandboxMark outside(mark);
        sim::SubstituteRouter router;
        try {
            router.start();
            ADD_FAILURE() << "started outside the sandbox";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "sim::SubstituteRouter::start(): refused outside the sandbox, where it "
                      "would bind this machine's ports 80, 9090 and 9091 and write its "
                      "/etc/manifest and /etc/plugin_config. Run the test in one: "
                      "qlrouter-sandbox -- ./my_tests, or each case in its own with ctest after "
                      "qlrouter_add_test(my_tests) in CMake (not qlrouter-sim exec, whose "
                      "router has the ports)");
        }
        EXPECT_FALSE(router.pluginCenter.running());
        EXPECT_FALSE(router.dataCenter.running());
        router.stop();
    }
}

TEST(SubstituteRouterGuard, StartsInsideTheSandbox) {
    sim::SubstituteRouter router;
    ASSERT_NO_THROW(router.start());
    EXPECT_TRUE(router.pluginCenter.running());
    EXPECT_TRUE(router.dataCenter.running());
    router.stop();
}

// The endpoint's port walk when no port can be opened: every port from 10000 to 65535 is tried
// once, then startThrift gives up with a line of its own and returns false. Slow by nature (one
// attempt per port), so it lives in an executable of its own with a longer time bound.
#include <qlrouter/Plugin.h>

#include <cstdlib>

#include "tests/support/RecordingAction.h"
#include "tests/support/RouterTest.h"
#include "tests/support/Text.h"

using testing_support::countOf;
using testing_support::RecordingAction;

class PortWalkTest : public RouterTest {};

TEST_F(PortWalkTest, PortWalkStopsAfterTheLastPort) {
    // Without 127.0.0.1 no port can be opened (nor PluginCenter reached: announcements pass).
    ASSERT_EQ(std::system("ip addr del 127.0.0.1/8 dev lo"), 0);
    RecordingAction action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    testing::internal::CaptureStdout();
    bool result = router::Plugin::sGetInstance()->startThrift();
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(result);
    EXPECT_EQ(countOf(printed, "server run port is "), 65535u - 10000u + 1u);
    EXPECT_EQ(printed.substr(0, printed.find('\n', printed.find('\n') + 1) + 1),
              "server run port is 10000\n"
              "server run failed Could not bind: Cannot assign requested address\n");
    const std::string last =
        "server run port is 65535\n"
        "server run failed Could not bind: Cannot assign requested address\n"
        "server run failed no free port from 10000 to 65535\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
    EXPECT_EQ(countOf(printed, "server run suc"), 0u);
}

// Privacy switches: the requests PluginCenter receives, and 0 whatever becomes of them.
#include <qlrouter/PrivacyTools.h>

#include <functional>

#include "tests/support/JsonMembers.h"
#include "tests/support/RouterTest.h"

using router::PrivacyTools;
using testing_support::jsonMembers;

// Each switch is called against the fixture's PluginCenter, whose journal then shows the request
// that arrived. The manifest written beforehand supplies the pluginID member, so the test that
// writes none expects it empty. The return value is 0 throughout, including after a refusal, an
// unreadable reply and a stopped service.
class PrivacyTest : public RouterTest {};

TEST_F(PrivacyTest, RequestsCarryTheirMembersInOrder) {
    testing_support::writeManifest("abc", testing_support::kTestToken);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        // Strings appear in quotes and unescaped, other values bare: open=true is a JSON boolean,
        // and the quotes in My App "2" must survive the trip through JSON.
        std::vector<std::string> members;
    } cases[] = {
        {"TencentSecurity on",
         [] { return PrivacyTools::TencentSecurity(true); },
         {"api=627", "pluginID=\"abc\"", "open=true"}},
        {"TencentSecurity off",
         [] { return PrivacyTools::TencentSecurity(false); },
         {"api=627", "pluginID=\"abc\"", "open=false"}},
        {"httpSecuritySwitch on",
         [] { return PrivacyTools::httpSecuritySwitch(true); },
         {"api=628", "pluginID=\"abc\"", "open=true"}},
        {"ruleMgrControl off",
         [] { return PrivacyTools::ruleMgrControl(false, "My App \"2\""); },
         {"api=630", "pluginID=\"abc\"", "appName=\"My App \"2\"\"", "open=false"}},
        {"ruleMgrControl on",
         [] { return PrivacyTools::ruleMgrControl(true, ""); },
         {"api=630", "pluginID=\"abc\"", "appName=\"\"", "open=true"}},
    };
    for (const Case& c : cases) {
        // Emptying the journal for each case makes calls[0] below this case's own request, and a
        // count of 1 shows that nothing was sent twice.
        router.pluginCenter.clearJournal();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        auto calls = router.pluginCenter.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(jsonMembers(calls[0].parameter), c.members) << c.name;
    }
}

TEST_F(PrivacyTest, MissingPluginIdIsSentEmpty) {
    PrivacyTools::httpSecuritySwitch(true);
    auto calls = router.pluginCenter.calls(628);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(jsonMembers(calls[0].parameter),
              (std::vector<std::string>{"api=628", "pluginID=\"\"", "open=true"}));
}

TEST_F(PrivacyTest, RefusalsAndAnUnreachablePluginCenterStillGiveZero) {
    testing_support::writeManifest("abc");
    router.pluginCenter.replyDefault(sim::Reply{"{\"code\":9}"});
    EXPECT_EQ(PrivacyTools::TencentSecurity(true), 0);
    router.pluginCenter.replyDefault(sim::Reply{"not json"});
    EXPECT_EQ(PrivacyTools::httpSecuritySwitch(true), 0);
    // Stopping comes last, since the two replies above need a running service; from here the calls
    // find nobody to answer.
    router.pluginCenter.stop();
    EXPECT_EQ(PrivacyTools::TencentSecurity(false), 0);
    EXPECT_EQ(PrivacyTools::httpSecuritySwitch(false), 0);
    EXPECT_EQ(PrivacyTools::ruleMgrControl(true, "app"), 0);
}

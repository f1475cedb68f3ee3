// VPN control: the "vpntool" command lines that reach PluginCenter, the argument check and the
// routing-list range that refuse before anything is sent, and how replies fill `result`.
#include <qlrouter/ThriftClient.h>
#include <qlrouter/VpnControllor.h>

#include <climits>
#include <functional>
#include <vector>

#include "tests/support/CommandTable.h"
#include "tests/support/JsonMembers.h"
#include "tests/support/RouterTest.h"

using router::VpnControllor;
using router::VpnInfo;
using sim::Fault;
using sim::Reply;
using testing_support::Args;
using testing_support::findOperation;
using testing_support::jsonMembers;
using testing_support::jsonText;
using testing_support::kForbiddenCharacters;
using testing_support::Operation;
using testing_support::printable;

namespace {

// One row per operation: its name, how many text arguments it takes, and a call that spreads the
// argument list over the real parameters and passes on the code and `result`. The tests below look
// rows up by name or hand the whole table to the shared refusal checks, so the count must match
// the indexes the call uses. The table is built once, on first use.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = {
        {"createVpn", 5,
         [](const Args& a, std::string& r) {
             // The five texts travel in a VpnInfo here, so the same refusal checks cover its
             // fields as well.
             return VpnControllor::createVpn(VpnInfo(a[0], a[1], a[2], a[3], a[4]), r);
         }},
        {"getVpnInfo", 1,
         [](const Args& a, std::string& r) { return VpnControllor::getVpnInfo(a[0], r); }},
        {"openVpn", 1,
         [](const Args& a, std::string& r) { return VpnControllor::openVpn(a[0], r); }},
        {"closeVpn", 1,
         [](const Args& a, std::string& r) { return VpnControllor::closeVpn(a[0], r); }},
        {"getVpnStatus", 1,
         [](const Args& a, std::string& r) { return VpnControllor::getVpnStatus(a[0], r); }},
        {"registRtTable", 1,
         [](const Args& a, std::string& r) { return VpnControllor::registRtTable(a[0], r); }},
        {"checkRtTable", 1,
         [](const Args& a, std::string& r) { return VpnControllor::checkRtTable(a[0], r); }},
        {"addToRtTable", 3,
         [](const Args& a, std::string& r) {
             return VpnControllor::addToRtTable(a[0], a[1], a[2], r);
         }},
        {"deleteInRtTable", 3,
         [](const Args& a, std::string& r) {
             return VpnControllor::deleteInRtTable(a[0], a[1], a[2], r);
         }},
        {"cleanRtTable", 1,
         [](const Args& a, std::string& r) { return VpnControllor::cleanRtTable(a[0], r); }},
        {"getRtTableList", 1,
         [](const Args& a, std::string& r) {
             // The range is fixed, so the only text argument is the connection key. Start 2 and
             // count 3 become the words "2 4", since the last entry is 2 + 3 - 1.
             return VpnControllor::getRtTableList(a[0], r, 2, 3);
         }},
        {"addSrc", 2,
         [](const Args& a, std::string& r) { return VpnControllor::addSrc(a[0], a[1], r); }},
        {"deleteSrc", 2,
         [](const Args& a, std::string& r) { return VpnControllor::deleteSrc(a[0], a[1], r); }},
        {"getSrcList", 1,
         [](const Args& a, std::string& r) { return VpnControllor::getSrcList(a[0], r); }},
        {"changeSrc", 3,
         [](const Args& a, std::string& r) {
             return VpnControllor::changeSrc(a[0], a[1], a[2], r);
         }},
    };
    return table;
}

}  // namespace

class VpnTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("abc", testing_support::kTestToken);
        // Grants the capability by default (614 is the capability question), so the tests reach
        // the command itself unless they replace this reply.
        router.pluginCenter.reply(614, Reply{"{\"code\":0,\"isValid\":true}"});
    }

    // Command texts PluginCenter has received since its journal was last cleared, in order of
    // arrival.
    std::vector<std::string> commands() {
        return testing_support::sentCommands(router.pluginCenter);
    }
};

TEST_F(VpnTest, EachOperationSendsItsCommandLine) {
    struct Case {
        const char* name;
        Args args;
        const char* command;
    } cases[] = {
        {"createVpn", {"a", "b", "c", "d", "e"}, "vpntool set a b c d e"},
        {"getVpnInfo", {"vpn1"}, "vpntool info vpn1"},
        {"openVpn", {"vpn1"}, "vpntool up vpn1"},
        {"closeVpn", {"vpn1"}, "vpntool down vpn1"},
        {"getVpnStatus", {"vpn1"}, "vpntool status vpn1"},
        {"registRtTable", {"vpn1"}, "vpntool rt_table_register vpn1"},
        {"checkRtTable", {"vpn1"}, "vpntool rt_table_check vpn1"},
        {"addToRtTable", {"vpn1", "10.0.0.0", "8"}, "vpntool adddst vpn1 10.0.0.0 8"},
        {"deleteInRtTable", {"vpn1", "10.0.0.0", "8"}, "vpntool deldst vpn1 10.0.0.0 8"},
        {"cleanRtTable", {"vpn1"}, "vpntool flushdst vpn1"},
        {"getRtTableList", {"vpn1"}, "vpntool listdst vpn1 2 4"},
        {"addSrc", {"vpn1", "192.168.1.5"}, "vpntool addsrc vpn1 192.168.1.5"},
        {"deleteSrc", {"vpn1", "192.168.1.5"}, "vpntool delsrc vpn1 192.168.1.5"},
        {"getSrcList", {"vpn1"}, "vpntool listsrc vpn1"},
        {"changeSrc", {"vpn1", "a", "b"}, "vpntool change_src vpn1 a b"},
    };
    // Ties this list to the operations table: a row added there without an expected command here
    // fails at once.
    ASSERT_EQ(std::size(cases), operations().size());
    for (const Case& c : cases) {
        // Removes the previous operation's calls, so that commands() must hold exactly one line.
        router.pluginCenter.clearJournal();
        const Operation* op = &findOperation(operations(), c.name);
        router.pluginCenter.replyOnce(615, Reply{"{\"code\":0,\"result\":\"done\"}"});
        // A text no reply contains, so an operation that leaves `result` alone cannot pass for one
        // that fills it.
        std::string result = "before";
        EXPECT_EQ(op->call(c.args, result), 0) << c.name;
        EXPECT_EQ(result, "done") << c.name;
        EXPECT_EQ(commands(), std::vector<std::string>{c.command}) << c.name;
    }
}

TEST_F(VpnTest, RequestNamesThePluginAndTheCapabilityIsCheckedFirst) {
    std::string result;
    testing::internal::CaptureStdout();
    EXPECT_EQ(VpnControllor::openVpn("vpn1", result), 0);
    // A call that succeeds prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    auto calls = router.pluginCenter.calls();
    // Exactly two calls, the question (614) and then the command (615); ASSERT, because both are
    // indexed below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].api, 614);
    EXPECT_EQ(jsonText(calls[0].parameter, "key"), "support_vpn_operation");
    // The full member list is compared, so an extra, missing or reordered member fails too.
    EXPECT_EQ(
        jsonMembers(calls[1].parameter),
        (std::vector<std::string>{"api=615", "pluginID=\"abc\"", "command=\"vpntool up vpn1\""}));
}

TEST_F(VpnTest, CapabilityNotGrantedGivesTenAndSendsNoCommand) {
    // Takes the place of the granting reply from SetUp.
    router.pluginCenter.reply(614, Reply{"{\"code\":0,\"isValid\":false}"});
    std::string result = "before";
    testing::internal::CaptureStdout();
    EXPECT_EQ(VpnControllor::openVpn("vpn1", result), 10);
    // The lower-level call makes the same check, so going past VpnControllor does not get round a
    // capability that was not granted.
    EXPECT_EQ(ThriftClient::sCallPluginVPNCommand("vpntool up vpn1", result), 10);
    // Ends the capture and drops the text: what a refusal prints is not part of this test.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "before");
    // Only 615 is looked at, because the capability question itself does go out.
    EXPECT_TRUE(router.pluginCenter.calls(615).empty());
}

// Every refused character, in every argument of every operation: 1, nothing sent at all (not
// even the capability check), `result` untouched.
TEST_F(VpnTest, ArgumentCheckRefusesEachForbiddenCharacterInEveryArgument) {
    // An operation that sent something before checking its arguments would leave a call in the
    // journal, so one look after the whole table is enough.
    testing_support::expectEachForbiddenCharacterRefused(operations());
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// Tries the character as the first, the last and the only one of an argument, so a check that
// skips either end of the text would show.
TEST_F(VpnTest, ForbiddenCharacterAtEitherEndIsRefusedToo) {
    for (char bad : kForbiddenCharacters) {
        std::string result;
        EXPECT_EQ(VpnControllor::openVpn(std::string(1, bad) + "vpn", result), 1) << printable(bad);
        EXPECT_EQ(VpnControllor::openVpn("vpn" + std::string(1, bad), result), 1) << printable(bad);
        EXPECT_EQ(VpnControllor::openVpn(std::string(1, bad), result), 1) << printable(bad);
    }
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// Pattern characters, a leading tilde or hash: 1 and nothing sent, as for the other refusals.
TEST_F(VpnTest, ArgumentCheckRefusesWordsTheShellWouldChange) {
    testing_support::expectEachShellWordRefused(operations());
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// An empty argument cannot stand as a word of its own: it would shift the ones after it. Only
// the last word of a line of several words may be empty, since it shifts nothing.
TEST_F(VpnTest, EmptyArgumentIsRefusedUnlessItEndsTheLine) {
    // Refusals come first and all share this one `result`, so a single comparison after them
    // covers every call.
    std::string result = "before";
    EXPECT_EQ(VpnControllor::addToRtTable("vpn1", "", "8", result), 1);
    EXPECT_EQ(VpnControllor::createVpn(VpnInfo("a", "", "c", "d", "e"), result), 1);
    // The connection key is refused when empty even though it is the last word of "vpntool up".
    EXPECT_EQ(VpnControllor::openVpn("", result), 1);
    // Without a range the key would end the line, with one it would stand before two numbers; both
    // forms are refused.
    EXPECT_EQ(VpnControllor::getRtTableList("", result, 0, 0), 1);
    EXPECT_EQ(VpnControllor::getRtTableList("", result, 2, 3), 1);
    EXPECT_EQ(result, "before");
    EXPECT_TRUE(router.pluginCenter.calls().empty());

    // Set only for the second half, in which the commands do go out.
    router.pluginCenter.reply(615, Reply{"{\"code\":0,\"result\":\"r\"}"});
    EXPECT_EQ(VpnControllor::createVpn(VpnInfo("a", "b", "c", "d", ""), result), 0);
    EXPECT_EQ(VpnControllor::addSrc("vpn1", "", result), 0);
    EXPECT_EQ(VpnControllor::changeSrc("vpn1", "x", "", result), 0);
    // The space before the empty word stays, so each line ends in a blank: four texts and an empty
    // fifth give "vpntool set a b c d ".
    EXPECT_EQ(commands(), (std::vector<std::string>{"vpntool set a b c d ", "vpntool addsrc vpn1 ",
                                                    "vpntool change_src vpn1 x "}));
}

TEST_F(VpnTest, ArgumentsThatPassReachTheRouterUnchanged) {
    // Tilde and hash pass here because they stand inside a word; at its start they are refused.
    // The last text holds the two UTF-8 bytes of an accented letter, so bytes above 127 pass too.
    // Its hex escape ends at "s", which is not a hex digit; a following digit or a letter from a
    // to f would be read as part of it.
    const Args texts = {"vpn-1_x.y", "user@example.org:443", "p+w=d%,~#!{}]", "10.0.0.0/8",
                        "r\xc3\xa9seau"};
    std::string result;
    EXPECT_EQ(
        VpnControllor::createVpn(VpnInfo(texts[0], texts[1], texts[2], texts[3], texts[4]), result),
        0);
    // Each text appears exactly as given, without quoting or escaping, with one space between
    // words.
    EXPECT_EQ(commands(), std::vector<std::string>{"vpntool set vpn-1_x.y user@example.org:443 "
                                                   "p+w=d%,~#!{}] 10.0.0.0/8 r\xc3\xa9seau"});
}

// The command carries the first and last entry, last = start + count - 1: start 1 and count 10
// give "1 10", start 5 and count 1 give "5 5". A zero start or count asks for the whole list and
// adds no numbers. Negative values are refused first, so start -1 with count 0 gives 1 and not the
// whole list.
TEST_F(VpnTest, RoutingListRange) {
    // The limit applies to the last entry, not to start + count: start 1 with this count ends at
    // 2147483647 and passes, though the plain sum would already overflow an int32_t. Start 2 ends
    // at 2147483648 and is refused.
    constexpr int32_t kMax = INT32_MAX;
    struct Case {
        int32_t start;
        int32_t count;
        int32_t code;
        const char* command;  // null: nothing is sent
    } cases[] = {
        {1, 10, 0, "vpntool listdst vpn1 1 10"},
        {5, 1, 0, "vpntool listdst vpn1 5 5"},
        {0, 7, 0, "vpntool listdst vpn1"},
        {0, 0, 0, "vpntool listdst vpn1"},
        {3, 0, 0, "vpntool listdst vpn1"},
        {-1, 5, 1, nullptr},
        {-1, 0, 1, nullptr},
        {INT32_MIN, 1, 1, nullptr},
        {0, -1, 1, nullptr},
        {4, -1, 1, nullptr},
        {4, INT32_MIN, 1, nullptr},
        {1, kMax, 0, "vpntool listdst vpn1 1 2147483647"},
        {kMax, 1, 0, "vpntool listdst vpn1 2147483647 2147483647"},
        {2, kMax, 1, nullptr},
        {kMax, 2, 1, nullptr},
        {kMax, kMax, 1, nullptr},
    };
    for (const Case& c : cases) {
        // An accepted range leaves its calls behind, which would break the empty-journal check of
        // a refused one.
        router.pluginCenter.clearJournal();
        std::string result = "before";
        EXPECT_EQ(VpnControllor::getRtTableList("vpn1", result, c.start, c.count), c.code)
            << "start " << c.start << " count " << c.count;
        std::vector<std::string> expected;
        if (c.command) expected.push_back(c.command);
        EXPECT_EQ(commands(), expected) << "start " << c.start << " count " << c.count;
        if (!c.command) {
            // Looks at all calls, not only commands: a refused range must not even cause the
            // capability question.
            EXPECT_TRUE(router.pluginCenter.calls().empty());
            EXPECT_EQ(result, "before");
        }
    }
}

// Both forms of the command check the key, the one for the whole list (0, 0) and the one with a
// range (1, 2).
TEST_F(VpnTest, RoutingListChecksTheConnectionKey) {
    std::string result = "before";
    EXPECT_EQ(VpnControllor::getRtTableList("vpn1;reboot", result, 0, 0), 1);
    EXPECT_EQ(VpnControllor::getRtTableList("vpn 1", result, 1, 2), 1);
    EXPECT_EQ(result, "before");
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// Only a reply object with "code" 0 (or none) and a text "result" changes `result`; the code
// returned is 0 whatever PluginCenter answered.
TEST_F(VpnTest, RepliesAndWhatTheyLeaveInResult) {
    // The row with an empty "result" expects "" and not "before": an empty text is still a text
    // and is stored. A number or null is not converted and changes nothing.
    struct Case {
        const char* name;
        Reply reply;
        const char* result;
    } cases[] = {
        {"code 0 with result", {"{\"code\":0,\"result\":\"r\"}"}, "r"},
        {"no code, result", {"{\"result\":\"r2\"}"}, "r2"},
        {"empty result text", {"{\"code\":0,\"result\":\"\"}"}, ""},
        {"refused", {"{\"code\":5,\"result\":\"no\"}"}, "before"},
        {"code 0 without result", {"{\"code\":0}"}, "before"},
        {"result not a text", {"{\"code\":0,\"result\":7}"}, "before"},
        {"result null", {"{\"code\":0,\"result\":null}"}, "before"},
        {"not JSON", {"vpn is up"}, "before"},
        {"JSON array", {"[\"r\"]"}, "before"},
        {"empty reply", {""}, "before"},
        {"call fails", {"", Fault::CloseWithoutReply}, "before"},
    };
    for (const Case& c : cases) {
        // Good for one call, so each case gets its own reply and none is left over for the next.
        router.pluginCenter.replyOnce(615, c.reply);
        std::string result = "before";
        testing::internal::CaptureStdout();
        // The code tells only that the command passed the local checks: even the row with "code" 5
        // and the failed call give 0. A caller learns of the router's refusal from the unchanged
        // `result`.
        EXPECT_EQ(VpnControllor::getVpnStatus("vpn1", result), 0) << c.name;
        // Replies that cannot be used are passed over without a diagnostic line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

// This call takes a finished line, in which spaces separate the words, so the argument check of
// VpnControllor cannot apply. Whoever builds the line has to check its parts first.
TEST_F(VpnTest, CommandCallPassesItsTextUnchecked) {
    std::string result;
    router.pluginCenter.reply(615, Reply{"{\"code\":0,\"result\":\"ok\"}"});
    EXPECT_EQ(ThriftClient::sCallPluginVPNCommand("vpntool status a b", result), 0);
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(commands(), std::vector<std::string>{"vpntool status a b"});
}

// Five parameters of the same type are easily swapped without a compile error, and their order is
// the word order of "vpntool set"; distinct texts make a swap visible.
TEST(VpnInfoTest, ConstructorKeepsTheTextsInOrderAndClearsExtra) {
    VpnInfo info("k", "2", "3", "4", "5");
    EXPECT_EQ(info.vpn, "k");
    EXPECT_EQ(info.param2, "2");
    EXPECT_EQ(info.param3, "3");
    EXPECT_EQ(info.param4, "4");
    EXPECT_EQ(info.param5, "5");
    // Not a constructor parameter, so it must be set to 0 there and not left with an indeterminate
    // value.
    EXPECT_EQ(info.extra, 0);
}

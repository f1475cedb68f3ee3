// Device identity, push and tool requests to PluginCenter: the requests sent, the replies read,
// the lines written, and the safe answers to replies that lack what is asked for.
#include <qlrouter/DataTransfer.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/PluginTools.h>

#include <functional>
#include <memory>

#include "tests/support/JsonMembers.h"
#include "tests/support/RouterTest.h"

using router::DataTransfer;
using router::PluginTools;
using sim::Fault;
using sim::Reply;
using testing_support::jsonMembers;
using testing_support::jsonText;

// Sends the identity, push and tool requests to the simulated PluginCenter and checks what comes
// back. A test sets up the manifest and a reply where it needs them, makes the call, then compares
// the result, the printed lines and the members of the request received, in their order. The
// manifest supplies the plug-in id, name and control address. Without an id the two identity calls
// send nothing, while a push goes out with empty members. Failures mostly show as an empty or
// untouched text, not as a code.
class DeviceIdTest : public RouterTest {};

TEST_F(DeviceIdTest, DeviceIdIsReadFromTheReplyAndLogged) {
    testing_support::writeManifest("abc", testing_support::kTestToken);
    router.pluginCenter.reply(1103, Reply{"{\"code\":0,\"deviceid\":\"D1\"}"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(DataTransfer::getDeviceId(), "D1");
    // Compared byte for byte, including the blank before the first line break.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getDeviceId begin \ngetDeviceId pluginid is abc\ngetDeviceId deviceId is D1\n");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The id travels as "appid" in this request, and the manifest's token is left out.
    EXPECT_EQ(jsonMembers(calls[0].parameter),
              (std::vector<std::string>{"api=1103", "appid=\"abc\""}));
}

TEST_F(DeviceIdTest, PluginToolsGivesTheSameDeviceId) {
    testing_support::writeManifest("abc");
    // The reply has no code, and the id is taken all the same.
    router.pluginCenter.reply(1103, Reply{"{\"deviceid\":\"D2\"}"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(PluginTools::getDeviceId(), "D2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getDeviceId begin \ngetDeviceId pluginid is abc\ngetDeviceId deviceId is D2\n");
    // One request only: the call through PluginTools must not ask twice.
    EXPECT_EQ(router.pluginCenter.calls(1103).size(), 1u);
}

TEST_F(DeviceIdTest, WithoutManifestNothingIsSent) {
    // No manifest was written, so the id reads as empty and the call ends after its second line,
    // before anything is sent.
    testing::internal::CaptureStdout();
    EXPECT_EQ(DataTransfer::getDeviceId(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getDeviceId begin \ngetDeviceId pluginid is \n");
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// A reply that does not hold a text "deviceid" gives the empty text; the third line is written
// only once a reply has parsed.
TEST_F(DeviceIdTest, RepliesWithoutADeviceIdGiveTheEmptyText) {
    testing_support::writeManifest("abc");
    // The part common to all rows. An array still gets the third line, because it parses; a bare
    // D1 is not JSON and does not.
    const std::string twoLines = "getDeviceId begin \ngetDeviceId pluginid is abc\n";
    struct Case {
        const char* name;
        Reply reply;
        std::string logged;
    } cases[] = {
        {"no deviceid", {"{\"code\":0}"}, twoLines + "getDeviceId deviceId is \n"},
        {"deviceid not a text", {"{\"deviceid\":42}"}, twoLines + "getDeviceId deviceId is \n"},
        {"deviceid null", {"{\"deviceid\":null}"}, twoLines + "getDeviceId deviceId is \n"},
        {"reply is an array", {"[\"D1\"]"}, twoLines + "getDeviceId deviceId is \n"},
        {"not JSON", {"D1"}, twoLines},
        {"empty reply", {""}, twoLines},
        {"call fails", {"", Fault::CloseWithoutReply}, twoLines},
    };
    for (const Case& c : cases) {
        router.pluginCenter.replyOnce(1103, c.reply);
        testing::internal::CaptureStdout();
        EXPECT_EQ(DataTransfer::getDeviceId(), "") << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.logged) << c.name;
    }
}

class IdForVendorTest : public RouterTest {};

TEST_F(IdForVendorTest, IdIsSetFromTheReply) {
    testing_support::writeManifest("abc", testing_support::kTestToken);
    router.pluginCenter.reply(629, Reply{"{\"code\":0,\"idforvendor\":\"V1\"}"});
    std::string id = "before";
    testing::internal::CaptureStdout();
    // The return value is only a status; the id itself comes back through the argument.
    EXPECT_EQ(PluginTools::getIdForVendor(id), 0);
    // The first two lines are the same as for the device id; only the third differs.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getDeviceId begin \ngetDeviceId pluginid is abc\nidForVendor is V1\n");
    EXPECT_EQ(id, "V1");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(jsonMembers(calls[0].parameter),
              (std::vector<std::string>{"api=629", "appid=\"abc\""}));
}

TEST_F(IdForVendorTest, WithoutPluginIdTwoAndNothingSent) {
    std::string id = "before";
    testing::internal::CaptureStdout();
    // 2 stands for a missing plug-in id. It is the only outcome in these tests that does not give
    // 0.
    EXPECT_EQ(PluginTools::getIdForVendor(id), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getDeviceId begin \ngetDeviceId pluginid is \n");
    EXPECT_EQ(id, "before");
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// The call gives 0 even when no id was found or the exchange failed, so a caller can tell only by
// the id it passed in being unchanged. The third line is missing in these cases too, even when the
// reply parsed, where getDeviceId would write one.
TEST_F(IdForVendorTest, RepliesWithoutAnIdLeaveItUntouched) {
    testing_support::writeManifest("abc");
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"no idforvendor", {"{\"code\":0}"}},
        {"idforvendor not a text", {"{\"idforvendor\":7}"}},
        {"idforvendor an object", {"{\"idforvendor\":{\"id\":\"V\"}}"}},
        {"not JSON", {"V1"}},
        {"empty reply", {""}},
        {"call fails", {"", Fault::CloseWithoutReply}},
    };
    for (const Case& c : cases) {
        router.pluginCenter.replyOnce(629, c.reply);
        std::string id = "before";
        testing::internal::CaptureStdout();
        EXPECT_EQ(PluginTools::getIdForVendor(id), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "getDeviceId begin \ngetDeviceId pluginid is abc\n")
            << c.name;
        EXPECT_EQ(id, "before") << c.name;
    }
}

// An empty text is still a text, so it replaces the old value, whereas a number or an object does
// not.
TEST_F(IdForVendorTest, EmptyTextIdIsTaken) {
    testing_support::writeManifest("abc");
    router.pluginCenter.reply(629, Reply{"{\"idforvendor\":\"\"}"});
    std::string id = "before";
    testing::internal::CaptureStdout();
    EXPECT_EQ(PluginTools::getIdForVendor(id), 0);
    // Ends the capture and drops the text; the log is not what this test is about.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(id, "");
}

// Fixture for the push tests. The payload is JSON text inside the JSON request, so its members can
// be listed only after the outer text is decoded.
class PushTest : public RouterTest {
protected:
    // The push payload's members, from the one 646 request received.
    std::vector<std::string> payloadMembers() {
        auto calls = router.pluginCenter.calls(646);
        // Gives a text such as "<0 requests>" in place of the members, so the caller's comparison
        // fails with the reason in view instead of indexing an empty list. An ASSERT cannot be
        // used here, because the function returns a value.
        if (calls.size() != 1) return {"<" + std::to_string(calls.size()) + " requests>"};
        EXPECT_EQ(jsonMembers(calls[0].parameter).at(0), "api=646");
        // Two members, the number and the payload, so no id or token stands beside the payload.
        EXPECT_EQ(jsonMembers(calls[0].parameter).size(), 2u);
        return jsonMembers(jsonText(calls[0].parameter, "payload"));
    }
};

TEST_F(PushTest, PayloadCarriesItsMembersInOrder) {
    // The arguments are the id, the token, the name and the control address. All but the token
    // must turn up in the payload.
    testing_support::writeManifest("abc", testing_support::kTestToken, "My App",
                                   "http://192.168.1.1/app");
    testing::internal::CaptureStdout();
    EXPECT_EQ(router::Plugin::sGetInstance()->sendPush("Hello", "World"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(payloadMembers(), (std::vector<std::string>{
                                    "type=500", "push=false", "feed=true", "appId=\"abc\"",
                                    "appName=\"My App\"", "controlUrl=\"http://192.168.1.1/app\"",
                                    "title=\"Hello\"", "description=\"World\""}));
}

TEST_F(PushTest, MissingManifestKeysAreSentEmpty) {
    testing_support::writeManifest("abc");
    // The title is escaped twice on its way, once in the payload and once in the request around
    // it. Its quotes and line break must come back whole after both are undone.
    EXPECT_EQ(router::Plugin::sGetInstance()->sendPush("a \"quoted\"\ntitle", ""), 0);
    // jsonMembers puts quotes around a text but does not escape it, so the title's own quotes
    // stand bare here.
    EXPECT_EQ(payloadMembers(),
              (std::vector<std::string>{"type=500", "push=false", "feed=true", "appId=\"abc\"",
                                        "appName=\"\"", "controlUrl=\"\"",
                                        "title=\"a \"quoted\"\ntitle\"", "description=\"\""}));
}

TEST_F(PushTest, PluginToolsSendsTheSamePush) {
    testing_support::writeManifest("abc", "", "My App", "url");
    EXPECT_EQ(PluginTools::sendPush("Hello", "World"), 0);
    // The same members in the same order as from the plug-in object, so a change to one way of
    // sending has to reach the other.
    EXPECT_EQ(payloadMembers(),
              (std::vector<std::string>{"type=500", "push=false", "feed=true", "appId=\"abc\"",
                                        "appName=\"My App\"", "controlUrl=\"url\"",
                                        "title=\"Hello\"", "description=\"World\""}));
}

// The 0 says nothing about delivery: a reply with code 4 and a stopped PluginCenter give it as
// well.
TEST_F(PushTest, RefusalOrUnreachablePluginCenterStillGiveZero) {
    testing_support::writeManifest("abc");
    router.pluginCenter.reply(646, Reply{"{\"code\":4}"});
    router::Plugin* plugin = router::Plugin::sGetInstance();
    EXPECT_EQ(plugin->sendPush("t", "d"), 0);
    // Stopped only after the refused push, which needs PluginCenter to answer.
    router.pluginCenter.stop();
    EXPECT_EQ(plugin->sendPush("t", "d"), 0);
    EXPECT_EQ(PluginTools::sendPush("t", "d"), 0);
}

class ToolRequestTest : public RouterTest {};

TEST_F(ToolRequestTest, SpeedTestSendsOnlyItsNumberAndWritesTheReply) {
    router.pluginCenter.reply(632, Reply{"{\"code\":0,\"speed\":12}"});
    testing::internal::CaptureStdout();
    PluginTools::doSpeedTest();
    // The reply is written as it came, not reformatted.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "doSpeedTest return {\"code\":0,\"speed\":12}\n");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Neither an id nor a token is sent, so this request does not depend on the manifest.
    EXPECT_EQ(jsonMembers(calls[0].parameter), std::vector<std::string>{"api=632"});
}

TEST_F(ToolRequestTest, SpeedTestWithPluginCenterDownWritesAnEmptyReply) {
    router.pluginCenter.stop();
    testing::internal::CaptureStdout();
    PluginTools::doSpeedTest();
    // An unreachable PluginCenter looks like an empty reply: the line is still written, with
    // nothing after its last blank.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "doSpeedTest return \n");
}

TEST_F(ToolRequestTest, RavtoolSendsTheFlagAsAnIntegerAndHandsBackTheWholeReply) {
    // Not JSON on purpose: the call hands the reply over without reading it, so judging it is left
    // to the caller.
    router.pluginCenter.reply(647, Reply{"not even json"});
    std::string result = "before";
    testing::internal::CaptureStdout();
    PluginTools::ravtoolEbit("scan -a; x", 3, result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, "not even json");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The flag has no quotes around it, which shows that it went out as a number; the command goes
    // out as a text, unchanged.
    EXPECT_EQ(jsonMembers(calls[0].parameter),
              (std::vector<std::string>{"api=647", "command=\"scan -a; x\"", "ravtoolFlag=3"}));
}

TEST_F(ToolRequestTest, RavtoolWithPluginCenterDownGivesTheEmptyText) {
    router.pluginCenter.stop();
    std::string result = "before";
    // The old text must be cleared when the call fails, unlike in getIdForVendor, which leaves its
    // argument alone.
    PluginTools::ravtoolEbit("scan", -1, result);
    EXPECT_EQ(result, "");
}

TEST_F(ToolRequestTest, DiskAddressRequestSendsOnlyItsNumber) {
    testing::internal::CaptureStdout();
    PluginTools::requestAccessAllDiskIps();
    // The call returns nothing and prints nothing, so the request received is the only thing to
    // check.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(jsonMembers(calls[0].parameter), std::vector<std::string>{"api=648"});
}

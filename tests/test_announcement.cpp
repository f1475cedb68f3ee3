// Request 608: the port and process-id announcements of router::Plugin and their static twins
// in router::DataTransfer, byte for byte on the wire, and how the reply decides the result.
#include <qlrouter/DataTransfer.h>
#include <qlrouter/Plugin.h>
#include <unistd.h>

#include <functional>

#include "tests/support/RouterTest.h"
#include "tests/support/Wire.h"

namespace wire = testing_support::wire;
using sim::Reply;

// Checks what each announcement sends, what it prints and what it returns. A test prepares
// /etc/manifest, may set the reply the plug-in center gives to request 608, makes the
// announcement, then reads the journal of received calls. The fixture adds nothing to RouterTest,
// so each test starts its own router object. The manifest is a file that outlives a test, so every
// test writes or removes it first.
class AnnouncementTest : public RouterTest {};

TEST_F(AnnouncementTest, PortAnnouncementCarriesItsMembersInOrder) {
    // The manifest holds a token here, yet the expected frame has none: of the manifest, only the
    // id goes into an announcement.
    testing_support::writeManifest("com.example.p", testing_support::kTestToken);
    struct Case {
        const char* name;
        std::function<bool()> announce;
    } cases[] = {
        {"Plugin::setPort", [] { return router::Plugin::sGetInstance()->setPort("10000"); }},
        {"DataTransfer::setPort", [] { return router::DataTransfer::setPort("10000"); }},
    };
    for (const Case& c : cases) {
        // Both rows use the same router, so the journal is emptied for the count of one call below
        // to mean this row's call.
        router.pluginCenter.clearJournal();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c.announce()) << c.name;
        // Unlike setPid, setPort prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        auto calls = router.pluginCenter.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        // The comparison covers the length prefix, header, sequence id 0 and the spacing inside
        // the JSON text. That text has 72 characters here; with 19 bytes of header, 7 before the
        // text and the stop byte, the prefix is 99.
        EXPECT_EQ(calls[0].frame,
                  wire::call("request",
                             "{ \"api\": 608, \"pluginID\": \"com.example.p\", \"value\": "
                             "\"10000\", \"type\": 0 }"))
            << c.name;
    }
}

TEST_F(AnnouncementTest, ProcessIdAnnouncementSendsTheIdAndWritesTheReply) {
    testing_support::writeManifest("com.example.p");
    // The extra member shows that the reply is printed whole and not rebuilt from its code.
    router.pluginCenter.reply(608, Reply{"{\"code\":0,\"note\":\"seen\"}"});
    const std::string pid = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::function<bool()> announce;
        std::string value;
    } cases[] = {
        {"Plugin::setPid()", [] { return router::Plugin::sGetInstance()->setPid(); }, pid},
        {"DataTransfer::setPid()", [] { return router::DataTransfer::setPid(); }, pid},
        {"Plugin::setPid(text)", [] { return router::Plugin::sGetInstance()->setPid("812"); },
         "812"},
    };
    for (const Case& c : cases) {
        router.pluginCenter.clearJournal();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c.announce()) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "pid is " + c.value + ". result is {\"code\":0,\"note\":\"seen\"}\n")
            << c.name;
        auto calls = router.pluginCenter.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        // A process id travels like a port, as a quoted value; type 1 instead of 0 tells them
        // apart.
        EXPECT_EQ(
            calls[0].frame,
            wire::call("request", "{ \"api\": 608, \"pluginID\": \"com.example.p\", \"value\": \"" +
                                      c.value + "\", \"type\": 1 }"))
            << c.name;
    }
}

// A reply refuses only if it is an object whose code reads as a nonzero number, so the string "7"
// refuses as 5 and -1 do. A missing or null code, an empty reply, an array and text that is not
// JSON all accept.
TEST_F(AnnouncementTest, OnlyANonzeroCodeRefuses) {
    testing_support::writeManifest("com.example.p");
    struct Case {
        const char* reply;
        bool accepted;
    } cases[] = {
        {"{\"code\":0}", true},
        {"{\"code\":5}", false},
        {"{\"code\":-1}", false},
        {"", true},
        {"{\"result\":\"x\"}", true},
        {"not json", true},
        {"[1,2]", true},
        {"{\"code\":\"7\"}", false},
        {"{\"code\":null}", true},
    };
    for (const Case& c : cases) {
        // Set once for each row, this reply has to serve all four calls below.
        router.pluginCenter.reply(608, Reply{c.reply});
        EXPECT_EQ(router::Plugin::sGetInstance()->setPort("10000"), c.accepted) << c.reply;
        EXPECT_EQ(router::DataTransfer::setPort("10000"), c.accepted) << c.reply;
        // Capturing keeps the lines of setPid out of the test output. The text is dropped, but it
        // must still be fetched at the end of the row, because gtest allows one stdout capture at
        // a time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(router::Plugin::sGetInstance()->setPid("1"), c.accepted) << c.reply;
        EXPECT_EQ(router::DataTransfer::setPid(), c.accepted) << c.reply;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(AnnouncementTest, UnreachablePluginCenterCountsAsAccepted) {
    testing_support::writeManifest("com.example.p");
    // With nobody answering, the reply is the empty string, which accepts just as the empty row in
    // the table above does.
    router.pluginCenter.stop();
    EXPECT_TRUE(router::Plugin::sGetInstance()->setPort("10000"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(router::Plugin::sGetInstance()->setPid("77"));
    // The line is printed even without a reply, and keeps the space after "is".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pid is 77. result is \n");
}

TEST_F(AnnouncementTest, WithoutManifestThePluginIdIsEmptyAndTheRequestStillGoes) {
    // An earlier test may have left a manifest behind.
    testing_support::removeFile("/etc/manifest");
    EXPECT_TRUE(router::Plugin::sGetInstance()->setPort("10001"));
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].parameter,
              "{ \"api\": 608, \"pluginID\": \"\", \"value\": \"10001\", \"type\": 0 }");
}

// Both calls run in one process, so an id kept from the first announcement would show up in the
// second.
TEST_F(AnnouncementTest, ManifestIsReadAfreshForEveryAnnouncement) {
    testing_support::writeManifest("first.id");
    router::DataTransfer::setPort("1");
    testing_support::writeManifest("second.id");
    router::DataTransfer::setPort("2");
    auto calls = router.pluginCenter.calls(608);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].parameter.find("\"pluginID\": \"first.id\""), std::string::npos);
    EXPECT_NE(calls[1].parameter.find("\"pluginID\": \"second.id\""), std::string::npos);
}

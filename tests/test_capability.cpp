// The capability check: the request PluginCenter receives, which answers grant, and the three
// error lines (never the token) on everything else.
#include <qlrouter/ThriftClient.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RouterTest.h"

using sim::Fault;
using sim::Reply;
using testing_support::kTestToken;
using testing_support::writeManifest;

namespace {

// `text` as a JSON string's content from json-c, which escapes "/" (the texts here need no
// other escape).
std::string inJson(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return escaped;
}

// json-c's default text of the request, with or without the token member.
std::string requestText(const std::string& pluginId, const std::string& token,
                        const std::string& key, bool withToken = true) {
    std::string text = "{ \"api\": 614, \"pluginID\": \"" + inJson(pluginId) + "\", ";
    if (withToken) text += "\"token\": \"" + inJson(token) + "\", ";
    return text + "\"key\": \"" + inJson(key) + "\" }";
}

std::string errorLines(const std::string& pluginId, const std::string& key,
                       const std::string& reply) {
    return "checkCapability Error!\n" + requestText(pluginId, "", key, false) + "\n" + reply + "\n";
}

}  // namespace

class CapabilityTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        writeManifest("abc", kTestToken);
    }

    // Runs the check with stdout captured; the token must never be among what it wrote.
    bool check(const std::string& key, std::string* printed = nullptr) {
        testing::internal::CaptureStdout();
        const bool granted = ThriftClient::checkCapability(key);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(kTestToken), std::string::npos) << "the token was printed";
        EXPECT_EQ(out.find(testing_support::kTestTokenInJson), std::string::npos)
            << "the token was printed";
        if (printed) *printed = out;
        return granted;
    }
};

TEST_F(CapabilityTest, SendsIdTokenAndKeyInOrderAsStrings) {
    check("support_download");
    auto calls = router.pluginCenter.calls(614);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].parameter, requestText("abc", kTestToken, "support_download"));
    EXPECT_TRUE(router.dataCenter.calls().empty());
}

TEST_F(CapabilityTest, KeyIsSentExactlyAsGiven) {
    const char* keys[] = {" Support_Download ", "SUPPORT_VPN_OPERATION", "", "caf\xc3\xa9"};
    for (const char* key : keys) {
        router.pluginCenter.clearJournal();
        check(key);
        auto calls = router.pluginCenter.calls(614);
        ASSERT_EQ(calls.size(), 1u) << "key: " << key;
        EXPECT_EQ(calls[0].parameter, requestText("abc", kTestToken, key)) << "key: " << key;
    }
}

TEST_F(CapabilityTest, WhichRepliesGrant) {
    struct {
        const char* reply;
        bool granted;
    } cases[] = {
        {"{\"code\":0,\"isValid\":true}", true},
        {"{\"isValid\":true}", true},  // a missing code reads 0
        {"{\"code\":0,\"isValid\":1}", true},
        {"{\"code\":\"0\",\"isValid\":true}", true},  // lenient integer code
        {"{\"code\":0,\"isValid\":false}", false},
        {"{\"code\":3,\"isValid\":true}", false},
        {"{\"code\":-1,\"isValid\":true}", false},
        {"{\"code\":0}", false},
        {"{\"code\":0,\"isValid\":0}", false},
        {"{\"code\":0,\"isValid\":\"false\"}", false},  // a string never grants
        {"{\"code\":0,\"isValid\":\"true\"}", false},
        {"{\"code\":0,\"isValid\":1.0}", false},
        {"{\"code\":0,\"isValid\":null}", false},
        {"{\"code\":0,\"isValid\":[true]}", false},
        {"{\"code\":0,\"isValid\":{\"value\":true}}", false},
        {"[true]", false},
        {"true", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        router.pluginCenter.reply(614, Reply{c.reply});
        std::string printed;
        EXPECT_EQ(check("support_download", &printed), c.granted) << "reply: " << c.reply;
        const std::string expected =
            c.granted ? "" : errorLines("abc", "support_download", c.reply);
        EXPECT_EQ(printed, expected) << "reply: " << c.reply;
    }
}

TEST_F(CapabilityTest, PluginCenterDownGivesFalseAndAnEmptyThirdLine) {
    router.pluginCenter.stop();
    std::string printed;
    EXPECT_FALSE(check("support_vpn_operation", &printed));
    EXPECT_EQ(printed, errorLines("abc", "support_vpn_operation", ""));
}

TEST_F(CapabilityTest, FailedExchangesGiveFalse) {
    const Reply replies[] = {{"", Fault::CloseWithoutReply},
                             {"{\"code\":0,\"isValid\":true}", Fault::CloseMidReply},
                             {"boom", Fault::ThriftException},
                             {"", Fault::GarbageFrame}};
    for (const Reply& reply : replies) {
        router.pluginCenter.reply(614, reply);
        std::string printed;
        EXPECT_FALSE(check("k", &printed)) << "fault " << static_cast<int>(reply.fault);
        EXPECT_EQ(printed, errorLines("abc", "k", "")) << "fault " << static_cast<int>(reply.fault);
    }
}

TEST_F(CapabilityTest, MissingManifestSendsEmptyIdAndToken) {
    testing_support::removeFile(router::kManifestPath);
    router.pluginCenter.reply(614, Reply{"{\"code\":0,\"isValid\":true}"});
    EXPECT_TRUE(check("support_download"));
    auto calls = router.pluginCenter.calls(614);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].parameter, requestText("", "", "support_download"));
}

TEST_F(CapabilityTest, ManifestIsReadAndPluginCenterAskedOnEveryCall) {
    router.pluginCenter.reply(614, Reply{"{\"code\":0,\"isValid\":true}"});
    EXPECT_TRUE(check("k"));
    writeManifest("xyz", "other-token");
    EXPECT_TRUE(check("k"));
    auto calls = router.pluginCenter.calls(614);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].parameter, requestText("abc", kTestToken, "k"));
    EXPECT_EQ(calls[1].parameter, requestText("xyz", "other-token", "k"));
}

// A service that echoes the request back: the token must not reach stdout through the reply.
TEST_F(CapabilityTest, TokenEchoedInTheReplyIsNotPrinted) {
    router.pluginCenter.handle([](const sim::Call& call) {
        return std::optional<Reply>(Reply{"{\"code\":5,\"request\":" + call.parameter + "}"});
    });
    std::string printed;
    EXPECT_FALSE(check("k", &printed));
    const std::string request = requestText("abc", "", "k");  // the token cut out of the echo
    EXPECT_EQ(printed, errorLines("abc", "k", "{\"code\":5,\"request\":" + request + "}"));
}

// The request line is built without the token and never cut: a token that is part of the key
// must not change the line (comparing it with the known key would reveal the token).
TEST_F(CapabilityTest, RequestLineIsNeverCut) {
    writeManifest("abc", "down");
    router.pluginCenter.reply(614, Reply{"{\"code\":0,\"isValid\":false}"});
    std::string printed;
    EXPECT_FALSE(check("support_download", &printed));
    EXPECT_EQ(printed, errorLines("abc", "support_download", "{\"code\":0,\"isValid\":false}"));
}

// However the service's JSON spells an echoed token, the reply line shows none of it.
TEST_F(CapabilityTest, TokenEchoedInAnyJsonSpellingIsNotPrinted) {
    auto escapedEvery = [](const std::string& text, const char* format) {
        std::string escaped;
        char unit[8];
        for (unsigned char c : text) {
            std::snprintf(unit, sizeof unit, format, c);
            escaped += unit;
        }
        return escaped;
    };
    const std::string token = kTestToken;
    const std::string spellings[] = {
        token,
        testing_support::kTestTokenInJson,
        escapedEvery(token, "\\u%04x"),
        escapedEvery(token, "\\u%04X"),
        "sdk-token\\u002Fnever-printed\\u002b5b1e==",
        "\\u0073dk-token\\/never-printed+5b1e\\u003d=",
        "sdk-" + token + "token\\/never-printed+5b1e==",  // a cut joins two halves
    };
    for (const std::string& spelling : spellings) {
        router.pluginCenter.reply(614, Reply{"{\"code\":5,\"echo\":\"<" + spelling + ">\"}"});
        std::string printed;
        EXPECT_FALSE(check("k", &printed)) << spelling;
        EXPECT_EQ(printed, errorLines("abc", "k", "{\"code\":5,\"echo\":\"<>\"}")) << spelling;
    }
    // Text that only resembles the token stays whole.
    const std::string near = "{\"echo\":\"sdk-token\\\\/never-printed+5b1e==\"}";
    router.pluginCenter.reply(614, Reply{near});
    std::string printed;
    EXPECT_FALSE(check("k", &printed));
    EXPECT_EQ(printed, errorLines("abc", "k", near));
}

// A token with a backslash in it: its raw bytes read as an escape in JSON, and are cut too.
TEST_F(CapabilityTest, TokenWithABackslashIsNotPrintedRaw) {
    const std::string token = "tok\\nen\\u0041-x";  // tok\nen\u0041-x, backslashes and all
    const struct {
        const char* name;
        std::string spelling;
    } cases[] = {
        {"raw", token},
        {"as JSON writes it", "tok\\\\nen\\\\u0041-x"},
    };
    writeManifest("abc", token);  // escaped for libconfig, which reads it back as it is
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router.pluginCenter.reply(614, Reply{"{\"code\":5,\"echo\":\"<" + c.spelling + ">\"}"});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ThriftClient::checkCapability("k"));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find(token), std::string::npos) << printed;
        EXPECT_EQ(printed, errorLines("abc", "k", "{\"code\":5,\"echo\":\"<>\"}"));
    }
}

TEST_F(CapabilityTest, ChecksFromManyThreadsEachGetTheirAnswer) {
    router.pluginCenter.handle([](const sim::Call& call) {
        const bool even = call.parameter.find("\"key\": \"even") != std::string::npos;
        return std::optional<Reply>(
            Reply{even ? "{\"code\":0,\"isValid\":true}" : "{\"code\":0,\"isValid\":false}"});
    });
    std::vector<std::thread> threads;
    std::vector<int> granted(12, -1);
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < granted.size(); ++i) {
        threads.emplace_back([&granted, i] {
            granted[i] =
                ThriftClient::checkCapability((i % 2 ? "odd" : "even") + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find(kTestToken), std::string::npos);
    for (size_t i = 0; i < granted.size(); ++i)
        EXPECT_EQ(granted[i], i % 2 ? 0 : 1) << "thread " << i;
}

#include <gtest/gtest.h>
#include <qlrouter/JsonHelper.h>
#include <qlrouter/detail/Json.h>

using router::detail::JsonPtr;
using router::detail::parseJson;

TEST(JsonHelper, OnlyStringMembersGiveText) {
    JsonPtr object = parseJson(
        R"({"s":"text","n":12,"b":true,"o":{"s":"inner"},"a":["x"],"z":null,"e":"","u":"\u00e9"})");
    ASSERT_TRUE(object);
    struct {
        const char* key;
        const char* want;
    } cases[] = {
        {"s", "text"}, {"n", ""}, {"b", ""},       {"o", ""},         {"a", ""},
        {"z", ""},     {"e", ""}, {"missing", ""}, {"u", "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonHelper::parseJsonString(object.get(), c.key), c.want) << "key: " << c.key;
    }
}

TEST(JsonHelper, NullAndNonObjectsGiveEmptyText) {
    EXPECT_EQ(JsonHelper::parseJsonString(nullptr, "s"), "");
    for (const char* text : {R"(["s"])", R"("s")", "12"}) {
        JsonPtr value = parseJson(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(JsonHelper::parseJsonString(value.get(), "s"), "") << text;
    }
}

TEST(JsonHelper, StringWithAnEmbeddedNulKeepsItsFullLength) {
    JsonPtr object = parseJson(R"({"s":"a\u0000b"})");
    ASSERT_TRUE(object);
    EXPECT_EQ(JsonHelper::parseJsonString(object.get(), "s"), std::string("a\0b", 3));
}

TEST(JsonRequest, ApiComesFirstAndTypesAreKept) {
    router::detail::JsonRequest request(608);
    request.add("pluginID", std::string("p/1"))
        .add("value", "10000")
        .add("type", 0)
        .add("on", true);
    EXPECT_EQ(request.text(),
              R"({ "api": 608, "pluginID": "p\/1", "value": "10000", "type": 0, "on": true })");
}

TEST(ReplyCode, LenientReading) {
    struct {
        const char* reply;
        int32_t want;
    } cases[] = {
        {R"({"code":0})", 0},     {R"({"code":5})", 5},
        {R"({"result":"x"})", 0}, {"", 0},
        {"not json", 0},          {R"([{"code":5}])", 0},
        {R"({"code":"7"})", 7},   {R"({"code":true})", 1},
    };
    for (const auto& c : cases) {
        JsonPtr reply = parseJson(c.reply);
        EXPECT_EQ(router::detail::replyCode(reply.get()), c.want) << "reply: " << c.reply;
    }
}

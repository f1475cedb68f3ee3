/*
 * Checks how JSON text becomes C++ values, and how values become request text. Most tests parse a
 * literal with parseJson, keep the result in a JsonPtr and hand its raw pointer to the reader
 * under test, so the pointer must not outlive that JsonPtr. Expected results sit in small tables
 * or in one line of text per reader, and failure messages name the input where a loop runs over
 * several. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <qlrouter/JsonHelper.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>

using router::detail::JsonPtr;
using router::detail::parseJson;

// Other types are not converted: 12 gives "" and not "12". An empty result therefore cannot tell a
// missing member from a null, a wrong type or a string that really is empty.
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
        // Makes sure the parse gave a value, so that this loop tests the root's type and does not
        // repeat the null case above.
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(JsonHelper::parseJsonString(value.get(), "s"), "") << text;
    }
}

TEST(JsonHelper, StringWithAnEmbeddedNulKeepsItsFullLength) {
    JsonPtr object = parseJson(R"({"s":"a\u0000b"})");
    ASSERT_TRUE(object);
    // The explicit length is needed: built from the literal alone, the expected string would stop
    // at the NUL and be just "a".
    EXPECT_EQ(JsonHelper::parseJsonString(object.get(), "s"), std::string("a\0b", 3));
}

TEST(JsonRequest, ApiComesFirstAndTypesAreKept) {
    // A string literal converts to bool more readily than to std::string, so the quoted "10000"
    // also shows that it was taken as text. The comparison is exact, including spaces, member
    // order and the escaped slash.
    router::detail::JsonRequest request(608);
    request.add("pluginID", std::string("p/1"))
        .add("value", "10000")
        .add("type", 0)
        .add("on", true);
    EXPECT_EQ(request.text(),
              R"({ "api": 608, "pluginID": "p\/1", "value": "10000", "type": 0, "on": true })");
}

// A missing code, unparsable text and a root that is an array all read as 0, the same as an
// explicit code of 0. Text and booleans are converted: "7" gives 7 and true gives 1.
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
        // The parse is not asserted here, because texts that are not JSON are among the cases.
        JsonPtr reply = parseJson(c.reply);
        EXPECT_EQ(router::detail::replyCode(reply.get()), c.want) << "reply: " << c.reply;
    }
}

// Each row type against every kind of member value: what it reads, and what leaves its variable
// as it was ("-").
TEST(ReplyMembers, EachTypeReadsOnlyItsValues) {
    using namespace router::detail;
    JsonPtr reply = parseJson(
        R"({"s":"7","i":7,"b":true,"f":false,"d":2.5,"a":["x"],"o":{"k":1},"z":null,"e":""})");
    ASSERT_TRUE(reply);
    const char* keys[] = {"s", "i", "b", "f", "d", "a", "o", "z", "e", "missing"};
    // Builds one line with an entry per key. Each key gets a fresh target, so a value read for one
    // key cannot show up under the next; with asNumber, key "i" reads 7 and adds "i=7 ".
    auto show = [&](auto makeRow, auto initial, auto print) {
        std::string shown;
        for (const char* key : keys) {
            auto target = initial;
            const int read = readMembers(reply.get(), {makeRow(key, target)});
            shown += std::string(key) + "=" + (read == 1 ? print(target) : "-") + " ";
        }
        return shown;
    };
    // A bool is promoted to int here, so flags print as 1 or 0.
    auto number = [](auto value) { return std::to_string(value); };
    auto text = [](const std::string& value) { return "'" + value + "'"; };
    auto kind = [](json_object* value) {
        return std::string(json_type_to_name(json_object_get_type(value)));
    };
    // The empty string counts as read and replaces the initial "x".
    EXPECT_EQ(
        show([](const char* k, std::string& t) { return asText(k, t); }, std::string("x"), text),
        "s='7' i=- b=- f=- d=- a=- o=- z=- e='' missing=- ");
    EXPECT_EQ(
        show([](const char* k, std::string& t) { return asAnyText(k, t); }, std::string("x"), text),
        "s='7' i='7' b='true' f='false' d='2.5' a='[ \"x\" ]' o='{ \"k\": 1 }' z=- e='' "
        "missing=- ");
    // Anything present and not null counts as read, even when it holds no number: 2.5 is cut to 2,
    // while the array, the object and "" give 0.
    EXPECT_EQ(show([](const char* k, int64_t& t) { return asNumber(k, t); }, int64_t{-1}, number),
              "s=7 i=7 b=1 f=0 d=2 a=0 o=0 z=- e=0 missing=- ");
    EXPECT_EQ(show([](const char* k, int32_t& t) { return asNumber(k, t); }, int32_t{-1}, number),
              "s=7 i=7 b=1 f=0 d=2 a=0 o=0 z=- e=0 missing=- ");
    EXPECT_EQ(show([](const char* k, int64_t& t) { return asInteger(k, t); }, int64_t{-1}, number),
              "s=- i=7 b=- f=- d=- a=- o=- z=- e=- missing=- ");
    // Any integer other than 0 should be expected to act like the 7 here, which sets the flag; the
    // string "7" leaves it alone.
    EXPECT_EQ(show([](const char* k, bool& t) { return asFlag(k, t); }, false, number),
              "s=- i=1 b=1 f=0 d=- a=- o=- z=- e=- missing=- ");
    EXPECT_EQ(show([](const char* k, json_object*& t) { return asArray(k, t); },
                   static_cast<json_object*>(nullptr), kind),
              "s=- i=- b=- f=- d=- a=array o=- z=- e=- missing=- ");
    EXPECT_EQ(
        show([](const char* k, json_object*& t) { return asValue(k, t); },
             static_cast<json_object*>(nullptr), kind),
        "s=string i=int b=boolean f=boolean d=double a=array o=object z=- e=string missing=- ");
}

// A table is read row by row: the count says how many were read, and anything but an object
// has no members.
TEST(ReplyMembers, TableCountsItsReadRows) {
    using namespace router::detail;
    JsonPtr reply = parseJson(R"({"id":"t1","code":"x","n":3})");
    std::string id, code;
    int64_t n = 0;
    // Two rows may ask for the same key with different types. "code" holds text, so the asInteger
    // row is skipped and n stays 0, while the id and asText rows make the count 2.
    EXPECT_EQ(
        readMembers(reply.get(), {asText("id", id), asInteger("code", n), asText("code", code)}),
        2);
    EXPECT_EQ(id, "t1");
    EXPECT_EQ(code, "x");
    EXPECT_EQ(n, 0);
    for (const char* text : {"", "[1,2]", "\"id\"", "null"}) {
        JsonPtr other = parseJson(text);
        std::string untouched = "u";
        // asAnyText accepts the widest range of values, so a count of 0 comes from the root and
        // not from a type mismatch.
        EXPECT_EQ(readMembers(other.get(), {asAnyText("id", untouched)}), 0) << text;
        EXPECT_EQ(untouched, "u") << text;
    }
}

// A table reads what its rows read one at a time, in the table's order, whether the object is
// small enough to be walked once or looked up row by row: rows that share a member, rows that
// share a variable (the later row wins), a duplicated key (its last value), null and absent
// members.
TEST(ReplyMembers, TableReadsWhatItsRowsReadInOrder) {
    using namespace router::detail;
    // Filler members that start with a comma, so they can be spliced in after existing ones. Twice
    // kWalkedMembers of them make the last two objects large, and the very last has "c" and "z"
    // behind the filler.
    std::string wide;
    for (int i = 0; i < 2 * kWalkedMembers; ++i)
        wide += ",\"w" + std::to_string(i) + "\":" + std::to_string(i);
    const std::string objects[] = {
        R"({"a":"x","b":2,"c":"3"})",
        R"({"b":"y","a":1,"z":null})",
        R"({"a":"first","c":4,"a":"last"})",
        R"({"c":true})",
        "{}",
        R"({"a":"x","b":2,"c":"3")" + wide + "}",
        R"({"b":"y")" + wide + R"(,"c":7,"z":null})",
    };
    // Holds the outcome of one way of reading. The value members are compared as pointers, which
    // works because both ways read from the same parsed reply.
    struct Read {
        std::string shared = "-";
        int64_t number = -1;
        std::string text = "-";
        json_object* value = nullptr;
        int count = 0;
        bool operator==(const Read& o) const {
            return shared == o.shared && number == o.number && text == o.text && value == o.value &&
                   count == o.count;
        }
    };
    for (const std::string& text : objects) {
        JsonPtr reply = parseJson(text);
        ASSERT_TRUE(reply) << text;
        Read table, rows;
        table.count =
            readMembers(reply.get(), {asAnyText("a", table.shared), asAnyText("b", table.shared),
                                      asNumber("c", table.number), asText("c", table.text),
                                      asValue("z", table.value)});
        // Reads the same rows in the same order, one call each. For the first object, shared
        // becomes "x" and then "2", number 3 and text "3"; "z" is absent, so the count is 4.
        for (const ReplyMember& row :
             {asAnyText("a", rows.shared), asAnyText("b", rows.shared), asNumber("c", rows.number),
              asText("c", rows.text), asValue("z", rows.value)}) {
            rows.count += readMembers(reply.get(), {row});
        }
        EXPECT_TRUE(table == rows)
            << text << ": table read " << table.count << " rows, '" << table.shared << "' "
            << table.number << " '" << table.text << "'; rows one by one read " << rows.count
            << ", '" << rows.shared << "' " << rows.number << " '" << rows.text << "'";
    }
    // The duplicated key gives its last value, the later of two rows on one variable wins.
    JsonPtr duplicated = parseJson(R"({"a":"first","b":"second","a":"last"})");
    std::string value;
    // Row order decides, not the position in the JSON text. Both rows count as read although the
    // second overwrites the first.
    EXPECT_EQ(readMembers(duplicated.get(), {asAnyText("b", value), asAnyText("a", value)}), 2);
    EXPECT_EQ(value, "last");
    EXPECT_EQ(readMembers(duplicated.get(), {asAnyText("a", value), asAnyText("b", value)}), 2);
    EXPECT_EQ(value, "second");
}

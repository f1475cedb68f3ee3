// qlrouter-sim's live log and journal: what they show in place of secrets. The value of every
// JSON member named "token" reads <token> (at any depth, in any spelling), and so does every
// spelling of the manifest's token in the plug-in's own lines; every other byte reads as it came.
// And which of the plug-in's lines are the SDK's or Thrift's, which the live log shows only when
// verbose and the journal always.
#include <gtest/gtest.h>
#include <qlrouter/detail/Json.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/cli/EventLog.h"
#include "sim/cli/JsonSubset.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/SdkLines.h"

using router::detail::JsonPtr;
using router::detail::member;
using router::detail::stringBytes;
using sim::cli::EventLog;
using sim::cli::Exchange;
using sim::cli::LineKind;
using sim::cli::LineOrigin;
using sim::cli::SdkLines;

namespace {

// /userdisk is the test case's own.
const std::string kJournal = "/userdisk/journal.jsonl";

// An event log with its live log in memory and its journal in a file of the test's own.
class LogUnderTest {
public:
    // Takes the options by value, so a caller's verbose setting is kept while out and journalPath
    // are overwritten here. The journal has one fixed path shared by all these tests, and some
    // build a new log for each table row. Removing the file first keeps an earlier log's lines out
    // of the journal counts they assert.
    explicit LogUnderTest(const std::string& secret, EventLog::Options options = {}) {
        std::remove(kJournal.c_str());
        // The stream stores its text's address and length in buffer_ and size_, but they are
        // current only after a flush or a close. The memory comes from malloc and belongs to this
        // class, not to the stream.
        live_ = open_memstream(&buffer_, &size_);
        options.out = live_;
        options.journalPath = kJournal;
        log_ = std::make_unique<EventLog>(options);
        log_->addSecret(secret);
    }
    // The order matters: the event log goes first because it was given live_ to write to, then the
    // stream is closed, which may still move or fill buffer_, and only then is the memory freed.
    // Left to member destruction, log_ would outlive the closed stream, since members are
    // destroyed after this body has run.
    ~LogUnderTest() {
        log_.reset();
        std::fclose(live_);
        std::free(buffer_);
    }
    EventLog& log() { return *log_; }

    // Flushes first, since buffer_ and size_ are stale until then, and returns a copy because a
    // later write may reallocate the buffer. It can be called repeatedly, and each call gives the
    // whole text so far.
    std::string live() {
        std::fflush(live_);
        return std::string(buffer_, size_);
    }
    // The journal's lines, each read back as JSON.
    std::vector<JsonPtr> journal() {
        // Reads the file while the event log is still open, so the line counts the tests assert
        // hold only if a line has reached the file by the time the logging call returns.
        std::vector<JsonPtr> lines;
        std::ifstream file(kJournal);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(router::detail::parseJson(line));
        }
        return lines;
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* live_ = nullptr;
    std::unique_ptr<EventLog> log_;
};

// Borrows the line, so the JsonPtr it was taken from must live through the call; the result is a
// string of its own.
std::string text(json_object* line, const char* key) { return stringBytes(member(line, key)); }

// One exchange as it is logged and as it must read afterwards. The same shown texts are expected
// in the live log and in the journal, so the two outputs cannot differ in what they hide.
struct ExchangeCase {
    const char* what;
    const char* secret;  // the manifest's token
    const char* request;
    const char* reply;
    const char* shownRequest;
    const char* shownReply;
};

// The first row shows why exchanges are not searched for the token's text: replacing every "t"
// would turn "tester" into "<token>es<token>er". The nested row works the other way round: "other"
// is hidden because of its member's name, though it is not the secret, while the secret itself
// stays under "c" and "next". In the last but one row the array's "token" is an element, not a
// member name, so its neighbour stays. Text that does not parse as JSON passes unchanged.
const ExchangeCase kExchangeCases[] = {
    {"a one-letter token: only the member's value", "t",
     R"({ "api": 614, "pluginID": "tester", "token": "t", "key": "support_t" })",
     R"({"code":0,"isValid":true})",
     R"({ "api": 614, "pluginID": "tester", "token": "<token>", "key": "support_t" })",
     R"({"code":0,"isValid":true})"},
    {"the token's text in a reply's other member", "dev", R"({"echo":"my device list"})",
     R"({"echo":"my device list"})", R"({"echo":"my device list"})",
     R"({"echo":"my device list"})"},
    {"a token with a slash, which JSON writes as \\/", "tok/5b1e",
     R"({ "api": 614, "token": "tok\/5b1e", "key": "k" })", R"({"code":5})",
     R"({ "api": 614, "token": "<token>", "key": "k" })", R"({"code":5})"},
    {"nested token members, whatever their value", "s3cret",
     R"({"a":[1,{"b":{"token":"other"}}],"c":"s3cret"})", R"({"token":{"id":7},"next":"s3cret"})",
     R"({"a":[1,{"b":{"token":"<token>"}}],"c":"s3cret"})",
     R"({"token":"<token>","next":"s3cret"})"},
    {"an escaped member name, the blanks kept", "x", R"({ "tok\u0065n" : "abc" , "b": [ ] })",
     R"([ "token", "abc" ])", R"({ "tok\u0065n" : "<token>" , "b": [ ] })",
     R"([ "token", "abc" ])"},
    {"no JSON", "abc", "token=abc&x=1", "\"token\":\"abc\"", "token=abc&x=1", "\"token\":\"abc\""},
};

TEST(EventLogRedaction, ExchangesShowTokenMembersOnly) {
    for (const ExchangeCase& test : kExchangeCases) {
        SCOPED_TRACE(test.what);
        // A new log for each row, so exactly one journal line is expected below and no earlier
        // row's secret is still registered.
        LogUnderTest under(test.secret);
        Exchange exchange;
        exchange.peer = "PluginCenter";
        exchange.method = "request";
        exchange.api = 614;
        exchange.name = "checkCapability";
        exchange.request = test.request;
        exchange.reply = test.reply;
        exchange.outcome = "ok";
        under.log().exchange(exchange);

        const std::string live = under.live();
        // The newline straight after the request shows that nothing follows it on its line.
        EXPECT_NE(
            live.find(std::string("request 614 checkCapability  ") + test.shownRequest + "\n"),
            std::string::npos)
            << live;
        // The reply is followed by two blanks and a bracket instead of a newline. This tells the
        // two lines apart in the row whose request and reply are the same text, where one line
        // could otherwise satisfy both checks.
        EXPECT_NE(live.find(std::string("request 614 checkCapability  ") + test.shownReply + "  ("),
                  std::string::npos)
            << live;
        std::vector<JsonPtr> journal = under.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(text(journal[0].get(), "request"), test.shownRequest);
        EXPECT_EQ(text(journal[0].get(), "reply"), test.shownReply);
    }
}

TEST(EventLogRedaction, ValuesHiddenEverywhereAreHiddenInExchangesToo) {
    // A scenario's secret in any member and any spelling; the manifest's token, not hidden
    // everywhere, still shows in an exchange's other members.
    LogUnderTest under("manifest-tok");
    // Registered in its plain form, while the request below writes the slash as \/ and the reply
    // does not; both spellings must be found.
    under.log().hideEverywhere("sec/ret");
    Exchange exchange;
    exchange.peer = "plug-in:10000";
    exchange.method = "request";
    exchange.name = "onRequest";
    exchange.request = R"({"say":"it is sec\/ret","echo":"manifest-tok"})";
    exchange.reply = "said sec/ret";
    exchange.outcome = "ok";
    under.log().exchange(exchange);
    under.log().app("the value sec/ret");
    std::vector<JsonPtr> journal = under.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(text(journal[0].get(), "request"),
              R"({"say":"it is <token>","echo":"manifest-tok"})");
    EXPECT_EQ(text(journal[0].get(), "reply"), "said <token>");
    EXPECT_EQ(text(journal[1].get(), "text"), "the value <token>");
    // Looks for the first three letters only, because both spellings, sec/ret and sec\/ret, begin
    // with them; a half-replaced value would be found as well.
    EXPECT_EQ(under.live().find("sec"), std::string::npos) << under.live();
}

// A JSON text of random shape: nested objects and arrays, blanks between everything, member
// names that are "token" (plainly or escaped) or only look like it, escaped values.
std::string randomJson(std::mt19937& random, int depth = 0) {
    // The list must not be empty, as its size is the divisor. The generator is captured by
    // reference, so each pick advances the one sequence that the whole text is built from.
    auto pick = [&random](std::initializer_list<const char*> choices) {
        return std::string(choices.begin()[random() % choices.size()]);
    };
    auto blank = [&] { return pick({"", " ", "\n", "\t", "\r\n  "}); };
    // 0 is a plain value, 1 an array and 2 an object. Beyond depth 4 a plain value is forced,
    // which ends the recursion: containers can stand at depths 0 to 4, so at most five are nested.
    const unsigned kind = depth > 4 ? 0 : random() % 3;
    if (kind == 0) {
        // The strings are chosen to trip a scanner that works on text: an escaped slash, a
        // surrogate pair, an empty string, and one with an escaped quote in the middle, which must
        // not be taken for the string's end.
        return pick({"1", "-2.5e3", "true", "null", R"("x")", R"("a\/b")",
                     R"("\u00e9\ud83d\ude00")", R"("tok\"en")", R"("")"});
    }
    std::string text = kind == 1 ? "[" : "{";
    // From 0 to 3 entries; with 0 the result is a bare [] or {}, without blanks inside.
    const unsigned count = random() % 4;
    for (unsigned index = 0; index < count; ++index) {
        if (index > 0) text += ",";
        text += blank();
        // The first two names are the same key once parsed, while "tokens" and "token " must be
        // left alone. Names may repeat within one object.
        if (kind == 2) {
            text +=
                pick({R"("token")", R"("tok\u0065n")", R"("tokens")", R"("a")", R"("token ")"}) +
                blank() + ":" + blank();
        }
        text += randomJson(random, depth + 1) + blank();
    }
    return text + (kind == 1 ? "]" : "}");
}

// `value` with every token member's value replaced by the text "<token>".
void redactByHand(json_object* value) {
    // The yardstick for withoutTokenMembers: it works on the parsed tree instead of on text, so it
    // needs no rule about blanks or escapes. A JSON null is a null pointer in json-c, which the
    // type checks accept, so it falls through both branches untouched.
    if (json_object_is_type(value, json_type_array)) {
        for (size_t index = 0; index < json_object_array_length(value); ++index) {
            redactByHand(json_object_array_get_idx(value, index));
        }
    } else if (json_object_is_type(value, json_type_object)) {
        json_object_object_foreach(value, key, member) {
            if (std::strcmp(key, "token") == 0) {
                // Adding under an existing key replaces the value in its place and releases the
                // old one, so the loop can go on, but the loop's member pointer must not be used
                // after this. The object takes over the new string. There is no descent, as the
                // whole old value is gone, even when it was an object.
                json_object_object_add(value, key, json_object_new_string("<token>"));
            } else {
                redactByHand(member);
            }
        }
    }
}

TEST(EventLogRedaction, AnyShapeOfJsonKeepsAllButTheTokensValues) {
    // The fixed seed makes a failing round come up again on the next run of the same build; the
    // trace below shows its text.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = randomJson(random);
        SCOPED_TRACE(text);
        sim::cli::OwnedJson expected, shown;
        std::string problem;
        ASSERT_TRUE(sim::cli::parseWholeJson(text, expected, problem)) << problem;
        // This second parse is a check of its own: whatever was replaced, the result must still be
        // one whole JSON text.
        ASSERT_TRUE(sim::cli::parseWholeJson(sim::cli::withoutTokenMembers(text), shown, problem));
        redactByHand(expected.get());
        // Compares values, not bytes, so changed blanks or escapes would pass here; the exchange
        // table is what pins those down.
        EXPECT_TRUE(json_object_equal(expected.get(), shown.get()))
            << sim::cli::withoutTokenMembers(text);
    }
}

struct AppLineCase {
    const char* what;
    const char* secret;
    const char* line;
    const char* shown;
};

const AppLineCase kAppLineCases[] = {
    {"as it is", "a/b", "x a/b y a/b", "x <token> y <token>"},
    {"JSON-escaped", "a/b", R"(SDK input json is: {"note":"a\/b"})",
     R"(SDK input json is: {"note":"<token>"})"},
    {"every character escaped", "a/b", R"(\u0061\u002f\u0062 and \u0061\/b)",
     "<token> and <token>"},
    {"a token member of a JSON line", "abc", R"({"token":"zz","k":1})",
     R"({"token":"<token>","k":1})"},
    {"a backslash in the token", "a\\b", R"(raw a\b, in JSON a\\b)",
     "raw <token>, in JSON <token>"},
    {"a line without it", "a/b", "server run port is 10000", "server run port is 10000"},
};

TEST(EventLogRedaction, PluginLinesShowNoSpellingOfTheToken) {
    for (const AppLineCase& test : kAppLineCases) {
        SCOPED_TRACE(test.what);
        LogUnderTest under(test.secret);
        under.log().app(test.line);
        const std::string live = under.live();
        EXPECT_NE(live.find(std::string("app| ") + test.shown + "\n"), std::string::npos) << live;
        std::vector<JsonPtr> journal = under.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(text(journal[0].get(), "text"), test.shown);
    }
}

TEST(EventLogRedaction, TheSimulatorsAndTheModelsLinesReadAsTheyAre) {
    // The letter t occurs in both texts below, so any replacing done by note or info would be
    // visible.
    LogUnderTest under("t");
    under.log().note("the manifest names no plugin_id");
    under.log().info("step 2: expect device");
    const std::string live = under.live();
    EXPECT_NE(live.find("] router: the manifest names no plugin_id\n"), std::string::npos) << live;
    EXPECT_NE(live.find("] sim: step 2: expect device\n"), std::string::npos) << live;
    std::vector<JsonPtr> journal = under.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(text(journal[0].get(), "text"), "the manifest names no plugin_id");
    EXPECT_EQ(text(journal[1].get(), "text"), "step 2: expect device");
}

// The fixed field is the expected number of leading bytes that belong to the recognised text; it
// is 0 in every row that is not the SDK's.
struct LineCase {
    const char* line;
    LineOrigin origin;
    size_t fixed;
};

// "SDK input json is: " is 19 bytes with its last blank, so 19 is where the JSON begins. The text
// can have a variable middle: "create directory /etc/x, No space left on device" is 48 bytes, and
// the "next" run onto it is not counted. Near misses are the app's: "get SIGTERM" without the
// final blank, and "error:" without a number after it.
const LineCase kLineCases[] = {
    {"SDK input json is: {\"action\":\"status\"}", LineOrigin::Sdk, 19},
    {"SDK thrift request fail.boomSDK output is: ", LineOrigin::Sdk, 24},
    {"server run failed,set port failed server run suc 10000", LineOrigin::Sdk, 34},
    {"server run failed Could not bind: Address already in use", LineOrigin::Sdk, 18},
    {"output is: ", LineOrigin::Sdk, 11},
    {"output is {\"code\":0}", LineOrigin::Sdk, 10},
    {"pid is 812. result is {\"code\":0}", LineOrigin::Sdk, 7},
    {"get SIGTERM ", LineOrigin::Sdk, 12},
    {"get SIGTERM", LineOrigin::App, 0},
    {"checkCapability Error!", LineOrigin::Sdk, 22},
    {"http://127.0.0.1/cgi FAILED! error:7", LineOrigin::Sdk, 36},
    {"http://127.0.0.1/cgi FAILED! error:", LineOrigin::App, 0},
    {"create directory /etc/x, No space left on devicenext", LineOrigin::Sdk, 48},
    {"Thrift: Thu Dec 24 07:00:00 2026 TSocket::open() connect()", LineOrigin::Thrift, 0},
    {"disk-watcher: created", LineOrigin::App, 0},
    {"/userdisk/usb1", LineOrigin::App, 0},
};

TEST(SdkLinesTest, KnowsTheSdksTextsExactly) {
    // Nothing has been announced to this object, which is why "/userdisk/usb1" is the app's here
    // and the SDK's in the next test.
    SdkLines lines;
    for (const LineCase& test : kLineCases) {
        SCOPED_TRACE(test.line);
        LineKind kind = lines.classify(test.line);
        EXPECT_EQ(kind.origin, test.origin);
        EXPECT_EQ(kind.fixed, test.fixed);
    }
}

TEST(SdkLinesTest, LinesTheSdkWritesForTheRoutersCallsCountOnce) {
    SdkLines lines;
    lines.notifying(1, "/userdisk/usb1");
    lines.notifying(9, "192.168.1.10");  // the SDK writes no line for it
    // A reply that does not grant the capability makes two lines expected: the request without its
    // token member, and the reply. An empty reply counts too, and its second line is the empty
    // one. A granted check leads to none.
    lines.capabilityChecked(R"({ "api": 614, "pluginID": "p", "token": "t", "key": "k" })",
                            R"({"code":5})");
    lines.capabilityChecked(R"({ "api": 614, "pluginID": "p", "token": "t", "key": "granted" })",
                            R"({"code":0,"isValid":true})");
    lines.capabilityChecked(R"({ "api": 614, "pluginID": "p", "token": "t", "key": "silent" })",
                            "");
    for (const char* line :
         {"/userdisk/usb1", R"({ "api": 614, "pluginID": "p", "key": "k" })", R"({"code":5})",
          R"({ "api": 614, "pluginID": "p", "key": "silent" })", ""}) {
        SCOPED_TRACE(line);
        // Classifying changes the object's state: a match uses up the expected line, so these two
        // calls must stay in this order.
        EXPECT_EQ(lines.classify(line).origin, LineOrigin::Sdk);
        EXPECT_EQ(lines.classify(line).origin, LineOrigin::App);  // a second one is the app's
    }
    EXPECT_EQ(lines.classify("192.168.1.10").origin, LineOrigin::App);
    EXPECT_EQ(lines.classify(R"({ "api": 614, "pluginID": "p", "key": "granted" })").origin,
              LineOrigin::App);
}

TEST(EventLogLines, TheSdksAndThriftsLinesAreLiveOnlyWhenVerbose) {
    // Both runs log the same three lines, and only the live log may differ between them.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "not verbose");
        EventLog::Options options;
        options.verbose = verbose;
        LogUnderTest under("s3", options);
        under.log().app("disk-watcher: created");
        // The caller passes the origin in, so this test does not depend on how SdkLines
        // classifies. "zz" is hidden through its member's name and "s3" as the registered secret.
        under.log().app(R"(SDK input json is: {"token":"zz","s":"s3"})", {LineOrigin::Sdk, 19});
        under.log().app("Thrift: Thu Dec 24 07:00:00 2026 accept()", {LineOrigin::Thrift, 0});

        const std::string live = under.live();
        EXPECT_NE(live.find("] app| disk-watcher: created\n"), std::string::npos) << live;
        const std::string sdk = R"(] sdk| SDK input json is: {"token":"<token>","s":"<token>"})";
        const std::string thrift = "] thrift| Thrift: Thu Dec 24 07:00:00 2026 accept()";
        // Equality with verbose covers both directions: present when it is on, absent when it is
        // off.
        EXPECT_EQ(live.find(sdk) != std::string::npos, verbose) << live;
        EXPECT_EQ(live.find(thrift) != std::string::npos, verbose) << live;
        // Holds in both runs: a line of the SDK may be left out, but never shown as if the app had
        // written it.
        EXPECT_EQ(live.find("app| SDK input json is"), std::string::npos) << live;
        EXPECT_EQ(live.find("app| Thrift:"), std::string::npos) << live;

        std::vector<JsonPtr> journal = under.journal();
        ASSERT_EQ(journal.size(), 3u);
        // The app's own lines carry no origin member at all, so a reader of the journal has to
        // take its absence as "app"; the kind is the same for all three.
        EXPECT_EQ(member(journal[0].get(), "origin"), nullptr);
        EXPECT_EQ(text(journal[1].get(), "origin"), "sdk");
        EXPECT_EQ(text(journal[1].get(), "text"),
                  R"(SDK input json is: {"token":"<token>","s":"<token>"})");
        EXPECT_EQ(text(journal[2].get(), "origin"), "thrift");
        for (const JsonPtr& line : journal) EXPECT_EQ(text(line.get(), "kind"), "app");
    }
}

}  // namespace

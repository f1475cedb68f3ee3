// qlrouter-sim's stubbing: the grammar of fault, reply, service, latency and notify's type
// names, and how the rules in effect decide each call (where clauses, counts, newest first).
#include <gtest/gtest.h>

#include <string>

#include "sim/cli/ApiNames.h"
#include "sim/cli/ServiceCommand.h"
#include "sim/cli/StubTable.h"
#include "sim/cli/Text.h"

using sim::Fault;
using sim::Reply;
using sim::cli::parseStubCommand;
using sim::cli::StubCommand;
using sim::cli::StubCount;
using sim::cli::StubEffect;
using sim::cli::StubRule;
using sim::cli::StubTable;

namespace {

using Mode = StubCount::Mode;
using Action = StubCommand::Action;

// Parses a line that is expected to be good. A bad one fails the test but does not end it, so the
// caller still gets a rule, whatever the parser left in it.
StubRule rule(const std::string& verb, const std::string& args) {
    StubCommand command;
    std::string problem;
    EXPECT_TRUE(parseStubCommand(verb, args, command, problem)) << args << ": " << problem;
    // A member of a local is not moved on return by itself; without std::move this would ask for a
    // copy.
    return std::move(command.rule);
}

// The clause as compact JSON, so spaces in the command do not matter: {"a":[1, 2]} compares as
// {"a":[1,2]}. No clause gives the empty text, which keeps it apart from the empty clause {}.
// json-c owns the returned characters, so they are copied into the string while the rule still
// lives.
std::string where(const StubRule& rule) {
    return rule.where ? json_object_to_json_string_ext(rule.where.get(), JSON_C_TO_STRING_PLAIN)
                      : "";
}

// What the table answers a call: "model" when the rules leave it to the model, else the text
// the rule answers or the fault's text.
std::string decided(StubTable& table, int api, const std::string& request) {
    // Asking is itself a call: it uses up a count of the rule that takes it, so the order of the
    // checks in a test is part of the test. The expired text is dropped here;
    // CountsDecideWhichCallsARuleTakes looks at it directly.
    std::string expired;
    std::optional<StubEffect> effect = table.decide(api, request, expired);
    return effect ? effect->text : "model";
}

// The two requests differ only in k, which is what the where clauses below test. Their api member
// is in no clause: a clause holds when its own members match, whatever else the request has.
const char* const kHit = R"({"api":7,"k":"hit"})";
const char* const kMiss = R"({"api":7,"k":"miss"})";

}  // namespace

TEST(StubCommandTest, GrammarOfFaultAndReply) {
    struct Row {
        const char* verb;
        const char* args;
        Action action;
        // 0 when the command names no api, as in a plain clear.
        int api;
        Fault fault;
        // The reply's text as written, or the exception's message; code 5 turns into the reply
        // {"code":5}, with no fault set.
        const char* text;
        long delayMs;
        const char* where;
        // once is stored as Times with n 1. Without a count the mode is Every and n stays 0.
        Mode mode;
        uint64_t n;
    } rows[] = {
        {"fault", "504 code 5", Action::Set, 504, Fault::None, R"({"code":5})", 0, "", Mode::Every,
         0},
        {"fault", "504 never once", Action::Set, 504, Fault::NeverAnswer, "", 0, "", Mode::Times,
         1},
        {"fault", "504 refuse times 3", Action::Set, 504, Fault::CloseWithoutReply, "", 0, "",
         Mode::Times, 3},
        {"fault", "504 garbage after 2", Action::Set, 504, Fault::GarbageFrame, "", 0, "",
         Mode::After, 2},
        {"fault", R"(504 code 5 where {"type":1} once)", Action::Set, 504, Fault::None,
         R"({"code":5})", 0, R"({"type":1})", Mode::Times, 1},
        // A text may hold the word; the clause is the where that a JSON object follows.
        {"fault", R"(504 exception disk where full where {"a":[1, 2]})", Action::Set, 504,
         Fault::ThriftException, "disk where full", 0, R"({"a":[1,2]})", Mode::Every, 0},
        {"fault", "504 exception", Action::Set, 504, Fault::ThriftException, "injected fault", 0,
         "", Mode::Every, 0},
        {"fault", R"(504 delay 250ms where {} after 1)", Action::Set, 504, Fault::None, "", 250,
         "{}", Mode::After, 1},
        {"fault", "504 clear", Action::Clear, 504, Fault::None, "", 0, "", Mode::Every, 0},
        {"fault", "clear", Action::ClearAll, 0, Fault::None, "", 0, "", Mode::Every, 0},
        {"reply", R"(622 {"code":0,"name":"a where b"} where {"k":"v"} times 2)", Action::Set, 622,
         Fault::None, R"({"code":0,"name":"a where b"})", 0, R"({"k":"v"})", Mode::Times, 2},
        {"reply", R"(622 [1, "x"] once)", Action::Set, 622, Fault::None, R"([1, "x"])", 0, "",
         Mode::Times, 1},
        {"reply", R"(622 {"code":0})", Action::Set, 622, Fault::None, R"({"code":0})", 0, "",
         Mode::Every, 0},
    };
    for (const Row& row : rows) {
        StubCommand command;
        std::string problem;
        ASSERT_TRUE(parseStubCommand(row.verb, row.args, command, problem))
            << row.verb << " " << row.args << ": " << problem;
        const StubRule& parsed = command.rule;
        EXPECT_EQ(command.action, row.action) << row.args;
        EXPECT_EQ(parsed.api, row.api) << row.args;
        EXPECT_EQ(parsed.effect.fault, row.fault) << row.args;
        EXPECT_EQ(parsed.effect.text, row.text) << row.args;
        // A rule answers by itself only if it has a text and no fault. So code 5 and reply do;
        // delay 250ms has no text and leaves the answer to the model; exception has a text, but it
        // belongs to the fault.
        EXPECT_EQ(parsed.effect.answers, row.fault == Fault::None && *row.text != '\0') << row.args;
        EXPECT_EQ(parsed.effect.delay.count(), row.delayMs) << row.args;
        EXPECT_EQ(where(parsed), row.where) << row.args;
        EXPECT_EQ(parsed.count.mode, row.mode) << row.args;
        EXPECT_EQ(parsed.count.n, row.n) << row.args;
        // The rule keeps the command as it was typed, spaces included, because describe() and the
        // expired text show it. The clear commands set no rule, so there is nothing to compare for
        // them.
        if (row.action == Action::Set) {
            EXPECT_EQ(parsed.shown, std::string(row.verb) + " " + row.args);
        }
    }
}

// The count and the where clause are taken off the end of the line first, and what remains is
// judged as the fault or reply. So in "504 code x where {}" the clause is fine and the complaint
// is about code x.
TEST(StubCommandTest, WhatIsWrongWithABadLine) {
    // Follows both an unknown kind and a known one with a word too many: "never 2" is reported as
    // unknown because never takes no argument.
    const std::string kinds =
        ": the kinds are refuse, never, garbage, midreply, noresult, exception [TEXT], delay "
        "DURATION and code N";
    struct Row {
        const char* verb;
        const char* args;
        // The words in parentheses after "no JSON" or "JSON object" are json-c's own parser
        // errors, so they depend on how it reads the text: fine starts like false and gives
        // "boolean expected", while clear gives "unexpected character".
        std::string problem;
    } rows[] = {
        {"fault", "504 sometimes", "unknown fault 'sometimes' (or a word too many)" + kinds},
        {"fault", "504 never 2", "unknown fault 'never' (or a word too many)" + kinds},
        {"fault", "abc never", "the api is a number, not 'abc'"},
        {"fault", "", "no api"},
        {"fault", "504", "no fault kind"},
        {"fault", "504 code 5 times", "times needs N"},
        {"fault", "504 code 5 times 0", "times needs a whole number from 1, not '0'"},
        {"fault", "504 code 5 after x", "after needs a whole number from 1, not 'x'"},
        {"fault", "504 code 5 where", "where needs a JSON object"},
        {"fault", "504 code 5 where [1]", "where needs a JSON object, not [1]"},
        {"fault", R"(504 code 5 where {"a":1,})",
         R"(where needs a JSON object (unexpected character): {"a":1,})"},
        {"fault", "504 code x where {}", "code needs one integer"},
        {"fault", "504 delay where {}", "delay needs one duration (250ms, 2s)"},
        {"reply", "622", "no reply"},
        {"reply", R"(622 {"code":)", R"(the reply is no JSON (unexpected end of data): {"code":)"},
        {"reply", "622 fine", "the reply is no JSON (boolean expected): fine"},
        {"reply", R"(622 {"code":0} where)", "where needs a JSON object"},
        {"reply", R"(622 {"code":0} once more)",
         R"(the reply is no JSON (unexpected character): {"code":0} once more)"},
        {"reply", "622 clear", "the reply is no JSON (unexpected character): clear"},
        {"reply", "clear", "the api is a number, not 'clear'"},
    };
    for (const Row& row : rows) {
        StubCommand command;
        std::string problem;
        EXPECT_FALSE(parseStubCommand(row.verb, row.args, command, problem)) << row.args;
        // once counts only as the last word. In "once more" it stays part of the reply, which then
        // fails as JSON with text after the object. reply has no clear either, so that word is
        // read as a reply or as an api.
        EXPECT_EQ(problem, row.problem) << row.verb << " " << row.args;
    }
}

TEST(StubCommandTest, GrammarOfServiceLatencyAndNotifyNames) {
    using sim::cli::ServiceName;
    struct Row {
        const char* verb;
        const char* args;
        // Where this is false, the columns after it are only fillers and are not compared.
        bool ok;
        ServiceName service;
        bool up;
        // In milliseconds, so 1.5s is 1500; clear sets it back to 0.
        long latencyMs;
    } rows[] = {
        {"service", "pluginCenter down", true, ServiceName::PluginCenter, false, 0},
        {"service", "PluginCenter up", true, ServiceName::PluginCenter, true, 0},
        {"service", "dataCenter down", true, ServiceName::DataCenter, false, 0},
        {"service", "web up", true, ServiceName::Web, true, 0},
        {"service", "web sideways", false, ServiceName::PluginCenter, true, 0},
        {"service", "router down", false, ServiceName::PluginCenter, true, 0},
        {"service", "web", false, ServiceName::PluginCenter, true, 0},
        {"service", "web down now", false, ServiceName::PluginCenter, true, 0},
        {"latency", "dataCenter 300ms", true, ServiceName::DataCenter, true, 300},
        {"latency", "web 1.5s", true, ServiceName::Web, true, 1500},
        {"latency", "web clear", true, ServiceName::Web, true, 0},
        {"latency", "web soon", false, ServiceName::PluginCenter, true, 0},
        {"latency", "pluginCenter", false, ServiceName::PluginCenter, true, 0},
    };
    for (const Row& row : rows) {
        sim::cli::ServiceCommand command;
        // parseServiceCommand needs no qualifier, as it is found through the namespace of its
        // ServiceCommand argument; words() gets only a plain character pointer and has to be
        // qualified.
        EXPECT_EQ(parseServiceCommand(row.verb, sim::cli::words(row.args), command), row.ok)
            << row.verb << " " << row.args;
        // A refused line promises nothing about what is left in command.
        if (!row.ok) continue;
        EXPECT_EQ(command.service, row.service) << row.args;
        EXPECT_EQ(command.up, row.up) << row.args;
        EXPECT_EQ(command.latency.count(), row.latencyMs) << row.args;
    }
    // Every type the endpoint acts on has a name; numbers stay valid, also those it ignores.
    struct Name {
        const char* word;
        bool ok;
        // Compared only for the accepted words; the 0 of the others is a filler.
        int type;
    } names[] = {
        {"disk-added", true, 1},
        {"disk-added-2", true, 2},
        {"file-notify-3", true, 3},
        {"file-notify-8", true, 8},
        {"disk-access-changed", true, 9},
        {"2", true, 2},
        {"-1", true, -1},
        {"disk-removed", false, 0},
        {"file-notify-9", false, 0},
        {"", false, 0},
    };
    for (const Name& name : names) {
        int type = 0;
        EXPECT_EQ(sim::cli::parseNotifyType(name.word, type), name.ok) << name.word;
        if (name.ok) {
            EXPECT_EQ(type, name.type) << name.word;
        }
    }
    // Guards the table itself: a name added for a type that notifyName does not know would come
    // back as "ignored type" and fail here.
    for (const sim::cli::NotifyTypeName& entry : sim::cli::kNotifyTypeNames) {
        EXPECT_NE(sim::cli::notifyName(entry.type), "ignored type") << entry.name;
    }
}

// Follows the two counts through their whole life: times N takes the first N calls and is then
// removed, while after N lets N calls by and then stays in effect.
TEST(StubTableTest, CountsDecideWhichCallsARuleTakes) {
    StubTable table;
    table.add(rule("fault", "7 code 1 times 2"));
    EXPECT_EQ(table.describe(), std::vector<std::string>{"fault 7 code 1 times 2 (2 left)"});
    std::string expired;
    EXPECT_TRUE(table.decide(7, kHit, expired));
    // expired is filled only by the call that uses up the rule. This first call leaves one, so it
    // stays empty.
    EXPECT_EQ(expired, "");
    EXPECT_EQ(table.describe(), std::vector<std::string>{"fault 7 code 1 times 2 (1 left)"});
    EXPECT_TRUE(table.decide(7, kHit, expired));
    // The second of two calls: the rule still answers it and is gone afterwards, so the next call
    // falls through to the model.
    EXPECT_EQ(expired, "fault 7 code 1 times 2");
    EXPECT_TRUE(table.describe().empty());
    EXPECT_EQ(decided(table, 7, kHit), "model");

    // With after 2, calls one and two go to the model and the third and fourth get code 2. Nothing
    // is used up after that, so the rule does not expire.
    table.add(rule("fault", "7 code 2 after 2"));
    EXPECT_EQ(table.describe(), std::vector<std::string>{"fault 7 code 2 after 2 (2 to let by)"});
    EXPECT_EQ(decided(table, 7, kHit), "model");
    EXPECT_EQ(decided(table, 7, kHit), "model");
    EXPECT_EQ(decided(table, 7, kHit), R"({"code":2})");
    EXPECT_EQ(decided(table, 7, kHit), R"({"code":2})");
    EXPECT_EQ(table.describe(), std::vector<std::string>{"fault 7 code 2 after 2 (in effect)"});
    EXPECT_EQ(decided(table, 8, kHit), "model");  // another api's calls are not its
}

TEST(StubTableTest, WhereClausesAndTheNewestRuleFirst) {
    StubTable table;
    // Added from oldest to newest; the table lists and tries them the other way round, so this
    // rule without a clause is the last resort for api 7.
    table.add(rule("fault", "7 code 1"));
    table.add(rule("reply", R"(7 {"hit":true} where {"k":"hit"} once)"));
    table.add(rule("fault", R"(7 code 3 where {"k":"miss"} after 1)"));
    EXPECT_EQ(table.describe(),
              (std::vector<std::string>{
                  R"(fault 7 code 3 where {"k":"miss"} after 1 (1 to let by))",
                  R"(reply 7 {"hit":true} where {"k":"hit"} once (1 left))", "fault 7 code 1"}));
    // A call the newest rule does not hold goes on to the older ones; one it lets by too.
    EXPECT_EQ(decided(table, 7, kHit), R"({"hit":true})");
    // The reply rule was for one call and the line above used it, so the same request now reaches
    // the oldest rule.
    EXPECT_EQ(decided(table, 7, kHit), R"({"code":1})");
    // The first miss is the one call that after 1 lets by. The two hits before did not count
    // towards it, since only calls that match the clause do.
    EXPECT_EQ(decided(table, 7, kMiss), R"({"code":1})");
    // The second miss finds nothing left to let by, so the newest rule answers it.
    EXPECT_EQ(decided(table, 7, kMiss), R"({"code":3})");
    EXPECT_EQ(decided(table, 7, "no JSON"), R"({"code":1})");  // holds no clause
    // Members in any order, the same types: "1" is not 1.
    table.add(rule("reply", R"(7 {"n":1} where {"n":1,"k":"x"})"));
    EXPECT_EQ(decided(table, 7, R"({"k":"x","api":7,"n":1})"), R"({"n":1})");
    // The text "1" does not match the number 1, and k is x, not miss, so both rules with a clause
    // pass and code 1 answers.
    EXPECT_EQ(decided(table, 7, R"({"k":"x","api":7,"n":"1"})"), R"({"code":1})");

    // A rule for every call of the api leaves the older ones nothing: they go.
    table.add(rule("fault", "7 never"));
    // Three older rules for api 7 were in the table, two of them with a clause. The new one has
    // neither clause nor count, so none of them could be reached again.
    EXPECT_EQ(table.describe(), std::vector<std::string>{"fault 7 never"});
    table.add(rule("fault", "9 never"));
    // Clearing one api leaves the rules of the others; clear() without an argument empties the
    // table.
    table.clear(7);
    EXPECT_EQ(table.describe(), std::vector<std::string>{"fault 9 never"});
    table.clear();
    EXPECT_TRUE(table.describe().empty());
}

// Shows how an effect and the model's answer make one reply: a text or fault in the effect
// replaces the model's answer, and a delay alone is added to it.
TEST(StubTableTest, TheReplyOfEachEffect) {
    // Stands for an api the model can answer. Its text differs from the fallback {"code":0}, so
    // the checks can tell which of the two was used.
    auto model = [] { return std::optional<Reply>(Reply{R"({"code":0,"model":1})"}); };
    auto none = [] { return std::optional<Reply>(); };
    std::optional<Reply> answered = stubbedReply(rule("reply", "7 [1]").effect, model);
    EXPECT_EQ(answered->text, "[1]");
    EXPECT_EQ(answered->fault, Fault::None);
    // The text travels with the fault as the exception's message and is not a reply of its own.
    std::optional<Reply> failed = stubbedReply(rule("fault", "7 exception boom").effect, model);
    EXPECT_EQ(failed->text, "boom");
    EXPECT_EQ(failed->fault, Fault::ThriftException);
    // The model's text is kept and only the delay is set: 2s becomes 2000 ms.
    std::optional<Reply> later = stubbedReply(rule("fault", "7 delay 2s").effect, model);
    EXPECT_EQ(later->text, R"({"code":0,"model":1})");
    EXPECT_EQ(later->delay.count(), 2000);
    // With a delay and no answer from the model there would be nothing to send late, so the reply
    // falls back to {"code":0} and still keeps its 1000 ms.
    std::optional<Reply> unanswered = stubbedReply(rule("fault", "7 delay 1s").effect, none);
    EXPECT_EQ(unanswered->text, R"({"code":0})");
    EXPECT_EQ(unanswered->delay.count(), 1000);
}

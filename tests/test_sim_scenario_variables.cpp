// qlrouter-sim's scenario variables: what capture takes from a reply (texts without their
// quotes, anything else as JSON), how ${NAME} is put into a step, and which values are secrets
// that every shown text reads as <token>.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/cli/ScenarioVariables.h"

using sim::cli::captureProblem;
using sim::cli::kCaptureUsage;
using sim::cli::ScenarioVariables;
using sim::cli::variableReferences;

namespace {

// The slash matters: JSON may also write it as \/, so the same token can appear in a reply in a
// spelling that a plain text search for this value would not match.
const char* const kManifestToken = "my/sdk-token";
// One JSON object split over two raw literals. Its shape sets the edge cases below: list has one
// element and obj.a two, so list[1] and obj.a[2] are the first indexes past the end; 1.50 keeps a
// zero that reformatting would drop; echo decodes to kManifestToken.
const std::string kReply =
    R"({"id":42,"name":"disk one","f":1.50,"ok":true,"none":null,"obj":{"a":[1,"x"]},)"
    R"("list":[{"id":7}],"session":{"token":"tok-9","user":"ann"},"echo":"my\/sdk-token"})";

// The value `${v}` stands for once `capture v PATH` took it from kReply.
std::string captured(const std::string& path, bool& ok, std::string& output) {
    // A new set of variables for each path, so that no value or secret of an earlier row can
    // influence this one.
    ScenarioVariables variables(kManifestToken);
    ok = variables.capture("v " + path, kReply, output);
    std::string result, problem;
    // After a failed capture v has no value and substitute would fail as well, so the result stays
    // empty and the caller judges by ok and output.
    if (ok) {
        EXPECT_TRUE(variables.substitute("${v}", result, problem)) << problem;
    }
    return result;
}

}  // namespace

// Each row goes the whole way round: capture stores the member under v, then ${v} is replaced by
// it. For list[0].id that is the member list, its element 0, then id, which gives the text 7.
TEST(ScenarioVariablesTest, CaptureTakesTheMemberAPathLeadsTo) {
    struct Row {
        const char* path;
        const char* value;
    } rows[] = {
        {"id", "42"},
        {"name", "disk one"},  // a text without its quotes
        {"f", "1.50"},         // a number as the reply wrote it
        {"ok", "true"},
        {"none", "null"},
        {"obj", R"({"a":[1,"x"]})"},
        {"obj.a", R"([1,"x"])"},
        {"obj.a[1]", "x"},
        {"list[0].id", "7"},
        {"session.user", "ann"},
    };
    for (const Row& row : rows) {
        bool ok = false;
        std::string output;
        // This call fills ok and output, so it has to stay a statement of its own ahead of the
        // check that reads them.
        EXPECT_EQ(captured(row.path, ok, output), row.value) << row.path;
        EXPECT_TRUE(ok) << row.path << ": " << output;
    }
}

TEST(ScenarioVariablesTest, CaptureOfNoSuchMemberSaysWhatIsMissing) {
    // What a failed capture is expected to show: the whole reply, with the value of session.token
    // hidden even though the path asked for something else.
    const std::string shownReply =
        R"({"id":42,"name":"disk one","f":1.50,"ok":true,"none":null,"obj":{"a":[1,"x"]},)"
        R"("list":[{"id":7}],"session":{"token":"<token>","user":"ann"},"echo":"my\/sdk-token"})";
    // Besides absent names and indexes past the end, these step into the wrong kind of value: a
    // member of a text (name.a), an index on an object (obj[0]) or a number (id[0]), a member of
    // an array (list.id) or of null (none.x). They all get the same message.
    for (const char* path :
         {"missing", "list[1]", "name.a", "obj.a[2]", "obj[0]", "id[0]", "list.id", "none.x"}) {
        bool ok = true;
        std::string output;
        captured(path, ok, output);
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(output, "the last reply has no member " + std::string(path) + ": " + shownReply);
    }
    // The first three are refused as JSON, the third because text follows a complete object. The
    // last parses, but an array has no member id, so it gets the message about the missing member
    // instead.
    struct Row {
        const char* reply;
        const char* output;
    } replies[] = {
        {"", "the last reply is no JSON (unexpected end of data): the empty text"},
        {"said", "the last reply is no JSON (unexpected character): said"},
        {R"({"id":1} x)", R"(the last reply is no JSON (unexpected character): {"id":1} x)"},
        {"[1,2]", "the last reply has no member id: [1,2]"},
    };
    for (const Row& row : replies) {
        ScenarioVariables variables;
        std::string output;
        // With a single word the word is both the variable's name and the member path, so this
        // looks for id in the reply.
        EXPECT_FALSE(variables.capture("id", row.reply, output)) << row.reply;
        EXPECT_EQ(output, row.output);
    }
}

// An empty problem means the arguments are good. A bad name or a wrong number of words gives the
// usage alone; a good name with a bad path gives the path first and then the usage.
TEST(ScenarioVariablesTest, CaptureArgumentsAreANameAndAPath) {
    const std::string usage = kCaptureUsage;
    struct Row {
        const char* args;
        std::string problem;
        const char* name;
    } rows[] = {
        {"id", "", "id"},
        {"_x9 a.b[0][12].c_d", "", "_x9"},
        {"first [0].id", "", "first"},
        {"", usage, ""},
        {"9x", usage, ""},
        {"a-b", usage, ""},
        {"${id}", usage, ""},
        {"a b c", usage, ""},
        {"a b..c", "no member path: b..c; " + usage, ""},
        {"a .b", "no member path: .b; " + usage, ""},
        {"a b.", "no member path: b.; " + usage, ""},
        {"a b[x]", "no member path: b[x]; " + usage, ""},
        {"a b[]", "no member path: b[]; " + usage, ""},
        {"a b[1", "no member path: b[1; " + usage, ""},
        {"a b[0]c", "no member path: b[0]c; " + usage, ""},
    };
    for (const Row& row : rows) {
        std::string name;
        EXPECT_EQ(captureProblem(row.args, name), row.problem) << row.args;
        // The name is handed out only when all the arguments are good: for "a b..c" it stays
        // empty, although a by itself would be a valid name.
        EXPECT_EQ(name, row.name) << row.args;
    }
}

TEST(ScenarioVariablesTest, SubstituteReplacesEveryReference) {
    ScenarioVariables variables;
    std::string output;
    // The rows below rely on these two values, 42 and disk one, so a failed capture ends the test
    // here.
    ASSERT_TRUE(variables.capture("id", kReply, output));
    ASSERT_TRUE(variables.capture("name", kReply, output));
    struct Row {
        const char* line;
        const char* result;
    } rows[] = {
        {R"(request {"id":${id},"n":"${name}"})", R"(request {"id":42,"n":"disk one"})"},
        {"${id}${id}-${name}", "4242-disk one"},
        {"echo $${HOME} $${id}", "echo ${HOME} ${id}"},  // $${ is a literal ${
        {"${ id} ${} ${id ${9x} $id {id}", "${ id} ${} ${id ${9x} $id {id}"},  // no references
        {"no references", "no references"},
        {"", ""},
    };
    for (const Row& row : rows) {
        std::string result, problem;
        EXPECT_TRUE(variables.substitute(row.line, result, problem)) << row.line << ": " << problem;
        EXPECT_EQ(result, row.result) << row.line;
    }
    std::string result, problem;
    // id is known, so the problem names the first reference without a value, nope, and does not go
    // on to other.
    EXPECT_FALSE(variables.substitute("a ${id} ${nope} ${other}", result, problem));
    EXPECT_EQ(problem,
              "${nope} was never captured (capture nope [MEMBER-PATH] takes it from a reply)");
}

// Names come in the order of their first appearance, not sorted: b, a, b gives b, a. The escaped
// $${a} is no reference, nor is a brace that is never closed.
TEST(ScenarioVariablesTest, ReferencesAreNamedOnceInOrder) {
    struct Row {
        const char* line;
        std::vector<std::string> names;
    } rows[] = {
        {"request {\"a\":${b},\"c\":\"${a}\",\"d\":${b}}", {"b", "a"}},
        {"$${a} ${ a} ${a", {}},
        {"${_1}${x_y}", {"_1", "x_y"}},
    };
    for (const Row& row : rows) EXPECT_EQ(variableReferences(row.line), row.names) << row.line;
}

TEST(ScenarioVariablesTest, SecretValuesAreShownAsToken) {
    std::vector<std::string> found;
    // The callback keeps a reference to found, which is declared first so that it outlives
    // variables.
    ScenarioVariables variables(kManifestToken,
                                [&found](const std::string& secret) { found.push_back(secret); });
    struct Row {
        const char* args;
        const char* output;  // what the capture says
        const char* line;    // a step that uses it
        const char* shown;   // that step as shown
    } rows[] = {
        // From a token member, from within one, holding the manifest's token (in any spelling),
        // and an object with a token member in it.
        {"t session.token", "t = <token>", "request {\"auth\":\"${t}\"}",
         "request {\"auth\":\"<token>\"}"},
        {"e echo", "e = <token>", "say ${e} and my\\/sdk-token", "say <token> and <token>"},
        {"s session", R"(s = {"token":"<token>","user":"ann"})", "log ${s}",
         R"(log {"token":"<token>","user":"ann"})"},
        // Not a secret: shown as it is.
        {"u session.user", "u = ann", "log ${u}", "log ann"},
    };
    // All rows share one set of variables, so the secrets add up from row to row and their order
    // decides the order in found.
    for (const Row& row : rows) {
        std::string output;
        ASSERT_TRUE(variables.capture(row.args, kReply, output)) << row.args << ": " << output;
        EXPECT_EQ(output, row.output) << row.args;
        std::string line, problem;
        // substitute puts the real value into the line, since the step has to send it; only
        // shown() replaces it by <token>.
        ASSERT_TRUE(variables.substitute(row.line, line, problem)) << problem;
        EXPECT_EQ(variables.shown(line), row.shown) << row.args;
    }
    // A secret stays one for every later step, whatever else was captured since.
    EXPECT_EQ(variables.shown("tok-9 / my/sdk-token / ann"), "<token> / <token> / ann");
    // Each told once, for the log to hide too.
    EXPECT_EQ(found, (std::vector<std::string>{"tok-9", "my/sdk-token"}));
}

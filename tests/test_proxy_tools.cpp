// Proxy tools: the revproxy and proxy_thirdparty command lines that reach PluginCenter through
// the command relay, and the argument check that refuses before anything is sent.
#include <qlrouter/ProxyTools.h>

#include <functional>
#include <vector>

#include "tests/support/CommandTable.h"
#include "tests/support/JsonMembers.h"
#include "tests/support/RouterTest.h"

using router::ProxyTools;
using sim::Reply;
using testing_support::Args;
using testing_support::findOperation;
using testing_support::jsonText;
using testing_support::Operation;

namespace {

// The table gives each ProxyTools operation a uniform call over a list of arguments, so that the
// argument checks can be run over all of them by helpers that know only the table. The tests then
// look at three things: the return value, the result text and the command lines in PluginCenter's
// journal. A line that was sent and accepted gives 0, one refused or undeliverable gives 13, and
// arguments that fail the check give 1, with nothing sent. The fixture's plug-in id "abc" enters
// the command line only as the start of the third-party directory.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = {
        {"revProxyCreate", 3,
         [](const Args& a, std::string& r) {
             return ProxyTools::revProxyCreate(a[0], a[1], a[2], r);
         }},
        {"revProxyAdd", 2,
         [](const Args& a, std::string& r) { return ProxyTools::revProxyAdd(a[0], a[1], r); }},
        {"revProxyReload", 1,
         [](const Args& a, std::string& r) { return ProxyTools::revProxyReload(a[0], r); }},
        {"revProxyDelete", 1,
         [](const Args& a, std::string& r) { return ProxyTools::revProxyDelete(a[0], r); }},
        {"openThridPartyProxy", 4,
         [](const Args& a, std::string& r) {
             return ProxyTools::openThridPartyProxy(a[0], a[1], a[2], a[3], r);
         }},
        {"closeThridPartyProxy", 0,
         [](const Args&, std::string& r) { return ProxyTools::closeThridPartyProxy(r); }},
    };
    return table;
}

}  // namespace

class ProxyTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        // Tests that need another id write the manifest again, and those that need none remove it.
        testing_support::writeManifest("abc");
    }

    std::vector<std::string> commands() {
        return testing_support::sentCommands(router.pluginCenter);
    }
};

TEST_F(ProxyTest, EachOperationSendsItsCommandLine) {
    struct Case {
        const char* name;
        Args args;
        const char* command;
    } cases[] = {
        {"revProxyCreate",
         {"web", "http://127.0.0.1:8080", "ssl=off"},
         "/usr/sbin/revproxy create web http://127.0.0.1:8080 ssl=off"},
        {"revProxyAdd", {"web", "/app=/index.html"}, "/usr/sbin/revproxy add web /app=/index.html"},
        {"revProxyReload", {"web"}, "/usr/sbin/revproxy adddone web;/usr/sbin/revproxy reload web"},
        {"revProxyDelete", {"web"}, "/usr/sbin/revproxy delete web"},
        {"openThridPartyProxy",
         {"a1", "a2", "a3", "cache"},
         "/usr/sbin/proxy_thirdparty.sh open a1 a2 a3 abc/cache"},
        {"closeThridPartyProxy", {}, "/usr/sbin/proxy_thirdparty.sh close"},
    };
    // An operation added to the table without a case here fails on this count.
    ASSERT_EQ(std::size(cases), operations().size());
    for (const Case& c : cases) {
        router.pluginCenter.clearJournal();
        // The operation's name is part of the reply, as in {"code":0,"op":"revProxyAdd"}, so a
        // result left over from another case cannot pass for this one.
        const std::string reply = "{\"code\":0,\"op\":\"" + std::string(c.name) + "\"}";
        router.pluginCenter.replyOnce(615, Reply{reply});
        std::string result = "before";
        EXPECT_EQ(findOperation(operations(), c.name).call(c.args, result), 0) << c.name;
        EXPECT_EQ(result, reply) << c.name;
        EXPECT_EQ(commands(), std::vector<std::string>{c.command}) << c.name;
        auto calls = router.pluginCenter.calls(615);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        // The request names the plug-in in its own member for each operation, whether or not the
        // command line contains the id.
        EXPECT_EQ(jsonText(calls[0].parameter, "pluginID"), "abc") << c.name;
    }
}

TEST_F(ProxyTest, ThirdPartyDirectoryWithoutPluginIdIsTheDirectoryAlone) {
    testing_support::removeFile("/etc/manifest");
    std::string result;
    // Without an id the slash goes too: the word is "cache", not "/cache", which would be an
    // absolute path.
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a1", "a2", "a3", "cache", result), 0);
    EXPECT_EQ(commands(),
              std::vector<std::string>{"/usr/sbin/proxy_thirdparty.sh open a1 a2 a3 cache"});
}

TEST_F(ProxyTest, ThirdPartyDirectoryMayBeEmptyWhenThereIsAPluginId) {
    std::string result;
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a1", "a2", "a3", "", result), 0);
    EXPECT_EQ(commands(),
              std::vector<std::string>{"/usr/sbin/proxy_thirdparty.sh open a1 a2 a3 abc/"});
}

TEST_F(ProxyTest, RefusalByPluginCenterGivesThirteenWithItsReply) {
    router.pluginCenter.reply(615, Reply{"{\"code\":2,\"msg\":\"no\"}"});
    std::string result;
    // The code 2 in the reply is not passed on as the return value; the caller finds it only in
    // the result text.
    EXPECT_EQ(ProxyTools::revProxyDelete("web", result), 13);
    EXPECT_EQ(result, "{\"code\":2,\"msg\":\"no\"}");
}

TEST_F(ProxyTest, UnreachablePluginCenterGivesThirteenAndAnEmptyResult) {
    router.pluginCenter.stop();
    std::string result = "before";
    EXPECT_EQ(ProxyTools::closeThridPartyProxy(result), 13);
    // A failed call clears the result, whereas a refusal by the argument check leaves the caller's
    // text as it was.
    EXPECT_EQ(result, "");
}

TEST_F(ProxyTest, ArgumentCheckRefusesEachForbiddenCharacterInEveryArgument) {
    testing_support::expectEachForbiddenCharacterRefused(operations());
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// Pattern characters, a leading tilde or hash (which would drop the rest of revProxyReload's
// line): 1 and nothing sent. The directory word is checked whole, so without a plug-in id its
// start is the caller's.
TEST_F(ProxyTest, ArgumentCheckRefusesWordsTheShellWouldChange) {
    testing_support::removeFile("/etc/manifest");
    testing_support::expectEachShellWordRefused(operations());
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

TEST_F(ProxyTest, TildeAndHashInsideAWordPass) {
    std::string result;
    // A shell expands a tilde and starts a comment at a hash only at the beginning of a word, and
    // it leaves empty braces alone. The last argument is checked as "abc/~x", where the tilde is
    // no longer first.
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a~1", "a#2", "!{}", "~x", result), 0);
    EXPECT_EQ(commands(),
              std::vector<std::string>{"/usr/sbin/proxy_thirdparty.sh open a~1 a#2 !{} abc/~x"});
}

// Only the last word of a whole line of several words may be empty: it shifts nothing.
TEST_F(ProxyTest, EmptyArgumentIsRefusedUnlessItEndsTheLine) {
    std::string result = "before";
    // An empty word in the middle would vanish when the shell splits the line: "create web  opt"
    // would make "opt" the second argument instead of the third.
    EXPECT_EQ(ProxyTools::revProxyCreate("web", "", "opt", result), 1);
    EXPECT_EQ(ProxyTools::revProxyAdd("", "entry", result), 1);
    // The name stands in both commands of this line, so an empty one would not only end the line
    // but also leave "adddone" without its word.
    EXPECT_EQ(ProxyTools::revProxyReload("", result), 1);
    EXPECT_EQ(ProxyTools::revProxyDelete("", result), 1);
    EXPECT_EQ(result, "before");
    EXPECT_TRUE(router.pluginCenter.calls().empty());

    EXPECT_EQ(ProxyTools::revProxyCreate("n", "t", "", result), 0);
    EXPECT_EQ(ProxyTools::revProxyAdd("n", "", result), 0);
    // With the id in place the last word would be "abc/"; removing the manifest makes it truly
    // empty.
    testing_support::removeFile("/etc/manifest");
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a1", "a2", "a3", "", result), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "/usr/sbin/revproxy create n t ", "/usr/sbin/revproxy add n ",
                              "/usr/sbin/proxy_thirdparty.sh open a1 a2 a3 "}));
}

// The plug-in id becomes part of a command word, so it is checked like the caller's words.
TEST_F(ProxyTest, PluginIdThatIsNoPlainWordIsRefused) {
    // Unchecked, the line would end in "abc;reboot/cache", which a shell reads as two commands.
    testing_support::writeManifest("abc;reboot");
    std::string result = "before";
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a1", "a2", "a3", "cache", result), 1);
    EXPECT_EQ(result, "before");
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

// The directory word is a path below the plug-in's data directory: a whole ".." segment would
// leave it. 1 and nothing sent; dots inside a name pass.
TEST_F(ProxyTest, ThirdPartyDirectoryWithAParentSegmentIsRefused) {
    std::string result = "before";
    // The segment is refused at the start, in the middle, at the end and between doubled slashes.
    // "a/../b" would still stay below "abc", yet it is refused as well: the segment itself counts,
    // not where the path ends up.
    for (const char* dir : {"../../../../etc/passwd", "..", "a/..", "a/../b", "a//..//b"}) {
        EXPECT_EQ(ProxyTools::openThridPartyProxy("a1", "a2", "a3", dir, result), 1) << dir;
    }
    EXPECT_EQ(result, "before");
    EXPECT_TRUE(router.pluginCenter.calls().empty());
    // Only a segment of exactly two dots leads upwards; "a..b" and "..." are ordinary names.
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a1", "a2", "a3", "a..b/...", result), 0);
    EXPECT_EQ(commands(),
              std::vector<std::string>{"/usr/sbin/proxy_thirdparty.sh open a1 a2 a3 abc/a..b/..."});
}

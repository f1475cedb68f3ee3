// The command relay: command lines PluginCenter runs for the plug-in (request 615), and command
// lines run locally through the shell with their output trimmed.
#include <qlrouter/CommandRelay.h>
#include <qlrouter/PluginTools.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/support/JsonMembers.h"
#include "tests/support/RouterTest.h"

using router::PluginTools;
using sim::Fault;
using sim::Reply;
using testing_support::jsonMembers;

// Exercises two ways of running a command line. runSysCommand sends it to the simulated
// PluginCenter as request 615 and hands back a code with the reply; PluginTools::sCallSystem runs
// it in the local shell and hands back a flag with the trimmed output. The fixture tests prepare a
// manifest or a reply, make the call, then check the code, the result text and the requests the
// simulator received. The CallSystemTest cases use no router, so they are plain tests that compare
// the output and the lines logged to stdout.
class RunSysCommandTest : public RouterTest {};

TEST_F(RunSysCommandTest, SuccessGivesZeroAndTheWholeReply) {
    testing_support::writeManifest("abc", testing_support::kTestToken);
    router.pluginCenter.reply(615, Reply{"{\"code\":0,\"result\":\"x\"}"});
    std::string result;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runSysCommand("ls", result), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, "{\"code\":0,\"result\":\"x\"}");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The list is compared in order, so the order of the members is fixed too. The manifest holds
    // a token here, and it must not appear in this request.
    EXPECT_EQ(jsonMembers(calls[0].parameter),
              (std::vector<std::string>{"api=615", "pluginID=\"abc\"", "command=\"ls\""}));
}

// Running the command line is the job: it is not checked, and goes out byte for byte.
TEST_F(RunSysCommandTest, CommandGoesOutUnchanged) {
    testing_support::writeManifest("abc");
    // Quotes, a variable, separators, a redirect, backquotes, a line break, a tab and a last
    // backslash: quoting, expanding or trimming the line on its way out would change at least one
    // of them.
    const std::string command = "echo 'a b' \"$HOME\"; ls | wc -l > /tmp/x && `id`\n\t\\";
    std::string result;
    EXPECT_EQ(runSysCommand(command, result), 0);
    auto calls = router.pluginCenter.calls(615);
    ASSERT_EQ(calls.size(), 1u);
    // Compares the decoded JSON text, so the escapes that JSON itself needs do not count as a
    // change.
    EXPECT_EQ(testing_support::jsonText(calls[0].parameter, "command"), command);
}

TEST_F(RunSysCommandTest, ManifestIsReadOnEveryCall) {
    // No manifest has been written at this point, so the first request carries an empty id. The
    // second must pick up the new id, which a value kept from the first call would prevent.
    std::string result;
    EXPECT_EQ(runSysCommand("ls", result), 0);
    testing_support::writeManifest("second");
    EXPECT_EQ(runSysCommand("ls", result), 0);
    auto calls = router.pluginCenter.calls(615);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(testing_support::jsonText(calls[0].parameter, "pluginID"), "");
    EXPECT_EQ(testing_support::jsonText(calls[1].parameter, "pluginID"), "second");
}

// A code of 0 or none at all gives 0; the other outcomes give 13. PluginCenter's own number is not
// passed on: 1 and -3 both come back as 13, and the caller finds the reason only in the reply
// text.
TEST_F(RunSysCommandTest, ResultCodes) {
    testing_support::writeManifest("abc");
    struct Case {
        const char* name;
        Reply reply;
        int32_t code;
        const char* result;
    } cases[] = {
        {"code 0", {"{\"code\":0}"}, 0, "{\"code\":0}"},
        {"no code", {"{\"result\":\"x\"}"}, 0, "{\"result\":\"x\"}"},
        {"code 1",
         {"{\"code\":1,\"result\":\"denied\"}"},
         13,
         "{\"code\":1,\"result\":\"denied\"}"},
        {"code -3", {"{\"code\":-3}"}, 13, "{\"code\":-3}"},
        {"not JSON", {"garbage"}, 13, "garbage"},
        {"JSON but no object", {"0"}, 13, "0"},
        {"empty reply", {""}, 13, ""},
        {"call fails", {"", Fault::CloseWithoutReply}, 13, ""},
    };
    for (const Case& c : cases) {
        router.pluginCenter.replyOnce(615, c.reply);
        // A marker that must be gone afterwards: even an empty reply or a failed call sets the
        // result, to the empty text.
        std::string result = "before";
        EXPECT_EQ(runSysCommand("ls", result), c.code) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(RunSysCommandTest, UnreachablePluginCenterIsAFailure) {
    router.pluginCenter.stop();
    std::string result = "before";
    testing::internal::CaptureStdout();
    EXPECT_EQ(runSysCommand("ls", result), 13);
    // The failure is told by the code alone; nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, "");
}

TEST(CallSystemTest, EchoWritesTwoLinesAndGivesTheTrimmedOutput) {
    std::string output = "before";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(PluginTools::sCallSystem("echo hello", output));
    // The comparison is exact, so the spelling of the two logged lines is part of what is checked.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "excuete cmd: echo hello\nexcuete cmd output: hello\n");
    EXPECT_EQ(output, "hello");
}

TEST(CallSystemTest, OutputCases) {
    std::string seq;
    // Line breaks go between the numbers and not after the last, as the trimmed output of "seq 1
    // 3000" has them. That makes 10893 digits and 2999 breaks, 13892 bytes.
    for (int i = 1; i <= 3000; ++i) seq += (i > 1 ? "\n" : "") + std::to_string(i);
    struct Case {
        const char* command;
        // A std::string because some rows hold NUL bytes, where a C string would end. The row with
        // a, NUL, b, line break, c, NUL therefore gives its length, 6.
        std::string output;
    } cases[] = {
        {"printf ' \\n \\r\\n  '", ""},
        {"true", ""},
        {"printf '  one\\n\\ntwo  \\r\\n\\n'", "one\n\ntwo"},
        {"printf '\\r\\n x y \\n'", "x y"},
        // Only blanks, CR and LF are trimmed.
        {"printf '\\tx\\t\\n'", "\tx\t"},
        {"printf '\\fx\\v\\n'", "\fx\v"},
        // One line longer than the read buffer, and many lines.
        {"printf '%0300d\\n' 7", std::string(299, '0') + "7"},
        {"seq 1 3000", seq},
        // NUL bytes are kept where they stand, inner and last.
        {"printf 'a\\000b\\nc\\000'", std::string("a\0b\nc\0", 6)},
        {"head -c 1000 /dev/zero; echo x", std::string(1000, '\0') + "x"},
        // Standard error is not captured; a failing command still gives what it printed.
        {"echo out; echo err >&2; exit 3", "out"},
        {"no-such-command-here 2>/dev/null", ""},
    };
    for (const Case& c : cases) {
        std::string output = "before";
        testing::internal::CaptureStdout();
        bool started = PluginTools::sCallSystem(c.command, output);
        std::string logged = testing::internal::GetCapturedStdout();
        // True says that the shell was started, not that the command succeeded: "exit 3" and the
        // unknown command expect it too.
        EXPECT_TRUE(started) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
        EXPECT_EQ(logged, "excuete cmd: " + std::string(c.command) +
                              "\nexcuete cmd output: " + c.output + "\n")
            << c.command;
    }
}

// The shell itself cannot be executed: /dev/null stands in its place, in this test's private
// mount namespace only.
TEST(CallSystemTest, CommandThatCannotBeStartedGivesFalseAndLeavesOutput) {
#ifdef QLROUTER_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user does not report a failed exec of the shell to popen";
#endif
    // The bind mount covers the shell's path with a file that cannot be executed. A bind mount
    // ignores the file system type and the data, so both are null.
    ASSERT_EQ(::mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    std::string output = "before";
    testing::internal::CaptureStdout();
    bool started = PluginTools::sCallSystem("echo hello", output);
    std::string logged = testing::internal::GetCapturedStdout();
    // Uncovered before the results are checked, since the last part of this test needs a working
    // shell again.
    ASSERT_EQ(::umount("/bin/sh"), 0) << std::strerror(errno);
    EXPECT_FALSE(started);
    EXPECT_EQ(logged, "excuete cmd: echo hello\nexcute cmd fail: echo hello\n");
    // Unlike a command that starts and prints nothing, which sets the output to the empty text.
    EXPECT_EQ(output, "before");

    // The failed start must leave nothing behind that stops the next command.
    EXPECT_TRUE(PluginTools::sCallSystem("echo back", output));
    EXPECT_EQ(output, "back");
}

// qlrouter-sim's JUnit report of a scenario: the XML text of every byte a step may show (well
// formed whatever the plug-in wrote), and the document: one testcase per step with its result.
#include <gtest/gtest.h>

#include <string>

#include "sim/cli/JUnitReport.h"
#include "sim/cli/Scenario.h"
#include "sim/cli/XmlText.h"

using sim::cli::junitReport;
using sim::cli::junitStartFailure;
using sim::cli::Scenario;
using sim::cli::ScenarioStep;
using sim::cli::xmlEscaped;
using sim::cli::XmlPlace;

TEST(JUnitReportTest, TextIsEscapedForItsPlace) {
    using namespace std::string_literals;
    // The fields are std::string so that a row can hold a zero byte. The s suffix is needed for
    // that: without it "nul\0byte" would end after "nul".
    struct Row {
        std::string text;
        std::string content;
        std::string attribute;
    } rows[] = {
        {"plain text", "plain text", "plain text"},
        {R"(<a href="x">&'</a>)", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;",
         "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        // Line ends and tabs survive a reader's normalising of attributes.
        {"a\tb\nc\r\nd", "a\tb\nc&#13;\nd", "a&#9;b&#10;c&#13;&#10;d"},
        // Characters XML cannot hold at all, written so a reader sees them.
        {"\x01\x1b[31mred\x7f"s, "\\x01\\x1B[31mred\x7f", "\\x01\\x1B[31mred\x7f"},
        {"nul\0byte"s, "nul\\x00byte", "nul\\x00byte"},
        {"\xef\xbf\xbe|\xef\xbf\xbf", "\\uFFFE|\\uFFFF", "\\uFFFE|\\uFFFF"},
        // Well-formed UTF-8 as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Each byte of what is not UTF-8 as U+FFFD: a stray continuation byte, a sequence cut
        // short (also at the end), an overlong form, a surrogate, past U+10FFFF, no lead byte.
        {"a\x80z", "a\xef\xbf\xbdz", "a\xef\xbf\xbdz"},
        {"\xc3z\xe2\x82", "\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd",
         "\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf8<", "\xef\xbf\xbd&lt;", "\xef\xbf\xbd&lt;"},
    };
    // Both places are checked for every row, though they differ only for tabs and line feeds:
    // attributes need &#9; and &#10;, or a reader would turn them into blanks. A carriage return
    // is written as &#13; in both, since XML readers fold a raw one into the line feed after it.
    for (const Row& row : rows) {
        EXPECT_EQ(xmlEscaped(row.text, XmlPlace::Content), row.content) << row.text;
        EXPECT_EQ(xmlEscaped(row.text, XmlPlace::Attribute), row.attribute) << row.text;
    }
}

namespace {

// Sets text and shown alike, so these tests do not depend on which of the two the report prints.
// The defaults suit a skipped step, which has no detail and took no time.
ScenarioStep step(int line, const std::string& shown, const std::string& result,
                  const std::string& detail = "", double seconds = 0) {
    ScenarioStep made;
    made.line = line;
    made.text = shown;
    made.shown = shown;
    made.result = result;
    made.detail = detail;
    made.seconds = seconds;
    return made;
}

}  // namespace

TEST(JUnitReportTest, OneTestcasePerStepWithItsResult) {
    Scenario scenario{
        "/work/ci/a&b.scenario",
        {step(1, R"(request {"ask":"<token>"})", "ok", "{}", 0.0125),
         step(3, "expect-log done", "FAILED",
              "expected 'done'; the last 2 lines:\n  app| <1> & \"2\"\n  app| 3", 0.3004),
         step(4, "term", "skipped"), step(5, "expect-exit 0", "skipped")}};
    // Compares the whole document, including the final newline. The failure's message attribute is
    // the detail's first line, while the element's body repeats the detail in full. The detail
    // "{}" of the step that passed appears nowhere.
    EXPECT_EQ(junitReport(scenario),
              R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="/work/ci/a&amp;b.scenario" tests="4" failures="1" errors="0" skipped="2" time="0.313">
  <testcase classname="a&amp;b.scenario" name="line 1: request {&quot;ask&quot;:&quot;&lt;token&gt;&quot;}" time="0.013"/>
  <testcase classname="a&amp;b.scenario" name="line 3: expect-log done" time="0.300">
    <failure message="expected &apos;done&apos;; the last 2 lines:">expected &apos;done&apos;; the last 2 lines:
  app| &lt;1&gt; &amp; &quot;2&quot;
  app| 3</failure>
  </testcase>
  <testcase classname="a&amp;b.scenario" name="line 4: term" time="0.000">
    <skipped message="not run: an earlier step failed"/>
  </testcase>
  <testcase classname="a&amp;b.scenario" name="line 5: expect-exit 0" time="0.000">
    <skipped message="not run: an earlier step failed"/>
  </testcase>
</testsuite>
)");
}

TEST(JUnitReportTest, StepsNotRunWithoutAFailureWereCutShort) {
    // The second step has the same "skipped" result as those in the test above. The different
    // reason can only come from the other steps: none here is "FAILED", so the report says that
    // the run ended early.
    Scenario scenario{"short.scenario",
                      {step(1, "wait 1s", "ok", "", 1), step(2, "log x", "skipped")}};
    EXPECT_EQ(junitReport(scenario),
              R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="short.scenario" tests="2" failures="0" errors="0" skipped="1" time="1.000">
  <testcase classname="short.scenario" name="line 1: wait 1s" time="1.000"/>
  <testcase classname="short.scenario" name="line 2: log x" time="0.000">
    <skipped message="not run: the run ended before this step"/>
  </testcase>
</testsuite>
)");
}

TEST(JUnitReportTest, ARunThatCouldNotStartIsOneError) {
    // No Scenario is passed, since a file that cannot be read as one yields no steps. A single
    // test case stands for the run and counts as an error, not a failure. As with failures, the
    // attribute stops at the first line end, so "more" appears only in the body.
    EXPECT_EQ(
        junitStartFailure("/ci/smoke.scenario", "/ci/smoke.scenario:3: unknown step 'x<'\nmore"),
        R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="/ci/smoke.scenario" tests="1" failures="0" errors="1" skipped="0" time="0.000">
  <testcase classname="smoke.scenario" name="the run could not start" time="0.000">
    <error message="/ci/smoke.scenario:3: unknown step &apos;x&lt;&apos;">/ci/smoke.scenario:3: unknown step &apos;x&lt;&apos;
more</error>
  </testcase>
</testsuite>
)");
}

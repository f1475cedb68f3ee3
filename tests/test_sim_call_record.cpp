// qlrouter-sim's record of the plug-in's calls: what an expect-call's window holds when its
// clause is counted as calls arrive, and when it is counted from a journal that drops calls
// while the step waits; and how each count word judges a window.
#include <gtest/gtest.h>

#include <string>

#include "sim/cli/CallRecord.h"

using sim::cli::CallExpectation;
using sim::cli::CallMarks;
using sim::cli::CallRecord;
using sim::cli::CallWindow;
using sim::cli::judge;
using sim::cli::parseCallExpectation;
using sim::cli::Verdict;

namespace {

CallExpectation expectation(const std::string& args) {
    CallExpectation expected;
    std::string problem;
    EXPECT_TRUE(parseCallExpectation(args, expected, problem)) << args << ": " << problem;
    return expected;
}

const char* const kHit = R"({"api":7,"k":"hit"})";
const char* const kMiss = R"({"api":7,"k":"miss"})";

}  // namespace

TEST(CallRecordTest, CountedClauseSeesEveryCallTheJournalDropped) {
    CallRecord record(2);
    const CallExpectation expected = expectation(R"(7 where {"k":"hit"})");
    record.count(7, expected.where);
    for (const char* request : {kHit, kHit, kMiss, kMiss, kMiss}) record.add(7, 0, request);
    CallWindow window;
    record.update(expected, CallMarks{}, window);
    EXPECT_EQ(window.calls, 5u);
    EXPECT_EQ(window.matches, 2u);
    EXPECT_EQ(window.notHeld, 0u);
    // Marks taken now leave nothing for the next step of the api.
    CallWindow next;
    record.update(expected, record.marksNow(7), next);
    EXPECT_EQ(next.calls, 0u);
    EXPECT_EQ(next.matches, 0u);
}

TEST(CallRecordTest, JournalWindowCountsWhatItHeldAndWhatItMissed) {
    CallRecord record(2);
    const CallExpectation expected = expectation(R"(7 where {"k":"hit"})");
    record.add(7, 0, kHit);
    record.add(9, 0, kHit);  // another api's call takes a place in the journal too
    record.add(7, 0, kMiss);
    CallWindow window;
    record.update(expected, CallMarks{}, window);
    EXPECT_EQ(window.calls, 2u);
    EXPECT_EQ(window.matches, 0u);
    EXPECT_EQ(window.notHeld, 1u);  // the first hit is gone
    // While the step waits, a hit comes and is looked at once; then two more come between
    // updates, of which the journal holds only the last.
    record.add(7, 0, kHit);
    record.update(expected, CallMarks{}, window);
    EXPECT_EQ(window.calls, 3u);
    EXPECT_EQ(window.matches, 1u);
    EXPECT_EQ(window.notHeld, 1u);
    for (const char* request : {kHit, kMiss, kHit}) record.add(7, 0, request);
    record.update(expected, CallMarks{}, window);
    EXPECT_EQ(window.calls, 6u);
    EXPECT_EQ(window.matches, 2u);
    EXPECT_EQ(window.notHeld, 2u);
}

TEST(CallRecordTest, VerdictOfEachCountWord) {
    struct Row {
        const char* args;
        uint64_t matches;
        uint64_t notHeld;
        bool over;
        Verdict verdict;
    } rows[] = {
        {"7", 0, 0, false, Verdict::Waiting},
        {"7", 1, 0, false, Verdict::Passed},
        {"7", 0, 0, true, Verdict::Failed},
        {"7 at-least 2", 1, 0, false, Verdict::Waiting},
        {"7 at-least 2", 3, 0, false, Verdict::Passed},
        {"7 at-least 2", 2, 5, false, Verdict::Passed},  // the held calls prove it
        {"7 at-least 2", 1, 0, true, Verdict::Failed},
        {"7 times 2", 1, 0, false, Verdict::Waiting},
        {"7 times 2", 2, 0, false, Verdict::Passed},
        {"7 times 2", 3, 0, false, Verdict::Failed},  // at once
        {"7 times 2", 1, 0, true, Verdict::Failed},
        {"7 times 2", 2, 1, false, Verdict::Failed},  // cannot tell
        {"7 never", 0, 0, false, Verdict::Waiting},
        {"7 never", 0, 0, true, Verdict::Passed},
        {"7 never", 1, 0, false, Verdict::Failed},
        {"7 never", 0, 1, true, Verdict::Failed},  // cannot tell
    };
    for (const Row& row : rows) {
        CallWindow window;
        window.calls = row.matches + row.notHeld;
        window.matches = row.matches;
        window.notHeld = row.notHeld;
        EXPECT_EQ(judge(expectation(row.args), window, row.over), row.verdict)
            << row.args << " with " << row.matches << " matches, " << row.notHeld
            << " not held, over " << row.over;
    }
}

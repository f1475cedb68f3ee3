// qlrouter-sim's history of the plug-in's output for expect-log: which line a text is found in
// (by whose line it is, from a line on), what is no longer held once the bound is passed, and a
// wait that ends as soon as the line comes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/cli/OutputHistory.h"

using sim::cli::LineOrigin;
using sim::cli::OutputHistory;

namespace {

using Clock = std::chrono::steady_clock;

// Lines 1 to 5: app, sdk, app, thrift, app.
void addFive(OutputHistory& history) {
    history.add("one ready", LineOrigin::App, "one ready");
    history.add("SDK input json is: {\"say\":\"ready\"}", LineOrigin::Sdk, "SDK input ...");
    history.add("three ready", LineOrigin::App, "three ready");
    history.add("Thrift: ready", LineOrigin::Thrift, "Thrift: ready");
    history.add("five token=abc", LineOrigin::App, "five token=<token>");
}

}  // namespace

TEST(OutputHistoryTest, FindsTheFirstLineOfItsOriginFromALineOn) {
    OutputHistory history(10);
    addFive(history);
    struct Row {
        const char* text;
        LineOrigin origin;
        uint64_t from;
        uint64_t found;
    } rows[] = {
        {"ready", LineOrigin::App, 1, 1},     {"ready", LineOrigin::App, 2, 3},
        {"ready", LineOrigin::Sdk, 1, 2},     {"ready", LineOrigin::Thrift, 1, 4},
        {"ready", LineOrigin::App, 4, 0},     {"say", LineOrigin::App, 1, 0},
        {"token=abc", LineOrigin::App, 1, 5},  // the line as it came, not as shown
        {"<token>", LineOrigin::App, 1, 0},   {"ready", LineOrigin::App, 6, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(history.waitFor(row.text, row.origin, row.from, Clock::now()), row.found)
            << row.text << " from " << row.from;
    }
}

TEST(OutputHistoryTest, KeepsTheLastLinesAndSaysHowManyAreGone) {
    OutputHistory history(3);
    addFive(history);  // lines 1 and 2 are gone
    EXPECT_EQ(history.waitFor("one", LineOrigin::App, 1, Clock::now()), 0u);
    EXPECT_EQ(history.waitFor("ready", LineOrigin::App, 1, Clock::now()), 3u);
    struct Row {
        uint64_t from;
        size_t count;
        std::vector<std::string> shown;
        uint64_t notHeld;
    } rows[] = {
        {1, 20, {"app| three ready", "thrift| Thrift: ready", "app| five token=<token>"}, 2},
        {3, 20, {"app| three ready", "thrift| Thrift: ready", "app| five token=<token>"}, 0},
        {1, 2, {"thrift| Thrift: ready", "app| five token=<token>"}, 2},
        {5, 20, {"app| five token=<token>"}, 0},
        {6, 20, {}, 0},
    };
    for (const Row& row : rows) {
        uint64_t notHeld = 99;
        EXPECT_EQ(history.lastShown(row.from, row.count, notHeld), row.shown) << row.from;
        EXPECT_EQ(notHeld, row.notHeld) << row.from;
    }
}

TEST(OutputHistoryTest, AWaitEndsWhenTheLineComes) {
    OutputHistory history(10);
    uint64_t found = 0;
    // Whether the wait starts before the lines come or after, it finds the line.
    std::thread waiter([&] {
        found =
            history.waitFor("the end", LineOrigin::App, 1, Clock::now() + std::chrono::hours(1));
    });
    for (const char* line : {"a", "b", "the end", "c"}) history.add(line, LineOrigin::App, line);
    waiter.join();
    EXPECT_EQ(found, 3u);
}

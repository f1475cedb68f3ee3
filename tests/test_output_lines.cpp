// The library's line writer on each kind of standard output: a line given in parts arrives as
// the parts joined with one line end, whatever the parts' sizes (empty, more of them than the
// writer gathers at once, more bytes than a pipe holds), concurrent lines never tear, and none
// is dropped for waiting its turn behind a reader that is slow but reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qlrouter/detail/Output.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Descriptor 1 is swapped for a pipe, a stream socket or a temporary file while a test body
// writes, and the bytes that arrive are compared with what was written. captured() makes the swap
// for the whole process, so two captures must not overlap, and threads that the body starts have
// to end before it returns. One test compares single lines byte for byte on each target. The other
// lets eight threads write at once, then cuts the stream at its line ends and recognises the
// writer of each line by its digit.
enum class Target { Pipe, Socket, File };

const char* nameOf(Target target) {
    switch (target) {
        case Target::Pipe:
            return "pipe";
        case Target::Socket:
            return "socket";
        case Target::File:
            return "file";
    }
    return "?";
}

// How the reader takes what arrives: as fast as it can, or at most `bytes` at a time with a
// pause of `pause` after each read (a slow reader, never a stopped one).
struct Pace {
    size_t bytes = 65536;
    std::chrono::milliseconds pause{0};
};

// Standard output goes to `target` while `write` runs; what arrived there, read as it comes so
// that a line longer than a pipe holds can go through.
std::string captured(Target target, const std::function<void()>& write, Pace pace = {}) {
    int ends[2];
    if (target == Target::Pipe && ::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (target == Target::Socket && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)) {
        throw std::runtime_error("socketpair");
    }
    if (target == Target::File) {
        char path[] = "/tmp/output-lines.XXXXXX";
        ends[1] = ::mkstemp(path);
        ends[0] = ::open(path, O_RDONLY | O_CLOEXEC);
        ::unlink(path);
    }
    std::string text;
    std::thread reader;
    if (target != Target::File) {
        reader = std::thread([&text, fd = ends[0], pace] {
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(fd, buffer, std::min(pace.bytes, sizeof buffer))) > 0) {
                text.append(buffer, got);
                std::this_thread::sleep_for(pace.pause);
            }
        });
    }
    ::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    write();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    if (reader.joinable()) {
        reader.join();
    } else {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    }
    ::close(ends[0]);
    return text;
}

const Target kTargets[] = {Target::Pipe, Target::Socket, Target::File};

}  // namespace

TEST(OutputLines, PartsArriveJoinedWithOneLineEnd) {
    using router::detail::writeLine;
    const std::string big(300000, 'b');  // more than a pipe holds
    // Two pages and the dash make 8193 bytes, beyond the 4096 that Linux writes to a pipe in one
    // piece, with a part ending exactly at that size.
    const std::string page(4096, 'p');
    struct Case {
        const char* name;
        std::string expected;
        std::function<void()> write;
    } cases[] = {
        {"two parts", "SDK input json is: {}",
         [] {
             writeLine({"SDK input json is: ", "{}"});
         }},
        {"empty parts among them", "output is: x",
         [] {
             writeLine({"", "output is: ", "", "x"});
         }},
        {"all empty", "",
         [] {
             writeLine({"", ""});
         }},
        {"a part larger than the pipe", "head " + big + " tail",
         [&big] {
             writeLine({"head ", big, " tail"});
         }},
        {"parts around a pipe's atomic size", page + "-" + page,
         [&page] {
             writeLine({page, "-", page});
         }},
        {"more parts than are gathered at once", "1234567891011",
         [] {
             writeLine({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
         }},
        {"one string", big, [&big] { writeLine(big); }},
    };
    for (Target target : kTargets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(target)) + ": " + c.name);
            const std::string text = captured(target, c.write);
            // The added 1 is the line end, so "all empty" still expects one byte. The texts are
            // compared under EXPECT_TRUE, which keeps a mismatch from printing 300,000 bytes
            // twice.
            EXPECT_EQ(text.size(), c.expected.size() + 1);
            EXPECT_TRUE(text == c.expected + "\n");
        }
    }
}

TEST(OutputLines, LinesOfConcurrentThreadsNeverTear) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    for (Target target : kTargets) {
        SCOPED_TRACE(nameOf(target));
        const std::string text = captured(target, [] {
            std::vector<std::thread> writers;
            for (int t = 0; t < kThreads; ++t) {
                writers.emplace_back([t] {
                    // Letter and length both depend on the thread: thread 0 writes 500 times 'a',
                    // thread 7 writes 2600 times 'h'. A piece of another line therefore shows.
                    const std::string body(500 + 300 * t, static_cast<char>('a' + t));
                    for (int i = 0; i < kLines; ++i) {
                        router::detail::writeLine({"thread ", std::to_string(t), " ", body});
                    }
                });
            }
            for (std::thread& writer : writers) writer.join();
        });
        std::set<std::string> kinds;
        size_t lines = 0;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "a line without its end";
            const std::string line = text.substr(start, end - start);
            // The writer's number is the one character after "thread ", which holds while kThreads
            // is at most 10. A shorter line gives -1 and fails the range check below.
            const int t = line.size() > 7 ? line[7] - '0' : -1;
            ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
            EXPECT_EQ(line, "thread " + std::to_string(t) + " " +
                                std::string(500 + 300 * t, static_cast<char>('a' + t)));
            kinds.insert(line.substr(0, 8));
            ++lines;
            start = end + 1;
        }
        EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
        EXPECT_EQ(kinds.size(), static_cast<size_t>(kThreads));
    }
}

// Lines from several threads behind one another take, all told, several times the bound a line
// has for its write, while the reader takes every byte as it comes: none of them is dropped for
// waiting its turn. At 8 KB a millisecond at most, the eight 256 KB lines take a quarter of a
// second or more.
TEST(OutputLines, LinesWaitingTheirTurnBehindASlowReaderAllArrive) {
    constexpr int kThreads = 8;
    constexpr size_t kLineBytes = 256 * 1024;
    const Pace slow{8192, std::chrono::milliseconds(1)};
    for (Target target : {Target::Pipe, Target::Socket}) {
        SCOPED_TRACE(nameOf(target));
        const std::string text = captured(
            target,
            [] {
                std::vector<std::thread> writers;
                for (int t = 0; t < kThreads; ++t) {
                    writers.emplace_back([t] {
                        router::detail::writeLine(
                            std::string(kLineBytes, static_cast<char>('a' + t)));
                    });
                }
                for (std::thread& writer : writers) writer.join();
            },
            slow);
        std::set<char> arrived;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "a line without its end";
            const std::string line = text.substr(start, end - start);
            // Not ASSERT_EQ: a failure would print both lines whole.
            ASSERT_TRUE(line == std::string(kLineBytes, line[0]))
                << "a torn line of " << line.size() << " bytes";
            arrived.insert(line[0]);
            start = end + 1;
        }
        EXPECT_EQ(arrived.size(), static_cast<size_t>(kThreads));
    }
}

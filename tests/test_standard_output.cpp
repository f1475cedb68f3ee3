// A plug-in whose standard output nobody reads any more, or whose reader is gone: it keeps
// answering, drops its diagnostic lines whole rather than half, never sets O_NONBLOCK on the
// descriptor it shares with the app, is not killed by SIGPIPE, and SIGTERM still ends it with
// status 0 through the exit handlers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/EndpointHarness.h"
#include "tests/support/PluginProcess.h"
#include "tests/support/RouterTest.h"

using testing_support::EndpointClient;
using testing_support::expectEndedWithStatus0;
using testing_support::PluginProcess;
using testing_support::waitUntilAccepting;

namespace {

// The test's own line that fills the pipe: 64 lines to a page.
const std::string kFill = std::string(63, 'f') + "\n";

enum class Reader {
    Stopped,            // the pipe is full and nobody reads it
    StoppedAfterAPage,  // nobody reads it, and it has room for one page more
    Gone,               // the reading end is closed
};

// The pipe the plug-in's standard output goes into, made ready as the reader has left it.
class StdoutPipe {
public:
    explicit StdoutPipe(Reader reader) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        write_ = ends[1];
        if (reader == Reader::Gone) {
            ::close(read_);
            read_ = -1;
            return;
        }
        // Non-blocking only while the test fills it, before the plug-in shares the descriptor.
        ::fcntl(write_, F_SETFL, O_NONBLOCK);
        while (::write(write_, kFill.data(), kFill.size()) > 0) {
        }
        ::fcntl(write_, F_SETFL, 0);
        if (reader == Reader::StoppedAfterAPage) {
            char page[4096];
            if (::read(read_, page, sizeof page) != sizeof page) throw std::runtime_error("read");
        }
    }
    ~StdoutPipe() {
        ::close(write_);
        if (read_ >= 0) ::close(read_);
    }

    int writeEnd() const { return write_; }
    bool writeEndNonBlocking() const { return (::fcntl(write_, F_GETFL) & O_NONBLOCK) != 0; }

    // Everything in the pipe now.
    std::string drain() {
        std::string text;
        if (read_ < 0) return text;
        ::fcntl(read_, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(read_, buffer, sizeof buffer)) > 0) text.append(buffer, got);
        return text;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace

class StandardOutputTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.output");
    }
};

TEST_F(StandardOutputTest, WithoutAReaderThePluginAnswersAndEndsOnSigterm) {
    struct Case {
        const char* name;
        Reader reader;
        // "pending": the app's own line left in its stdio buffer blocks exit() on a full pipe.
        const char* mode;
        std::string request;
    } cases[] = {
        {"full pipe", Reader::Stopped, "pending", "x"},
        // The request's lines are longer than the room: neither may go out in part.
        {"room for a page", Reader::StoppedAfterAPage, "quiet", std::string(6000, 'p')},
        {"reader gone", Reader::Gone, "quiet", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutPipe out(c.reader);
        PluginProcess plugin(c.mode, out.writeEnd());
        if (!waitUntilAccepting(10000, std::chrono::seconds(10))) {
            ADD_FAILURE() << "not serving; " << plugin.report();
            continue;
        }
        std::string answer;
        try {
            answer = EndpointClient().request(c.request);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "request failed: " << e.what();
        }
        EXPECT_TRUE(answer == "first answers " + c.request) << answer.substr(0, 80);
        plugin.signal(SIGTERM);
        expectEndedWithStatus0(plugin);
        plugin.finish();
        // The normal exit path ran (Thrift's own lines may come in between).
        const std::string errors = plugin.errors();
        EXPECT_LT(errors.find("onTerminate first\n"), errors.find("static objects destroyed\n"))
            << plugin.report();
        EXPECT_FALSE(out.writeEndNonBlocking());

        // Whatever got out after the test's own lines is whole lines.
        const std::set<std::string> whole = {
            "server run port is 10000",
            "SDK input json is: " + c.request,
            "SDK output is: first answers " + c.request,
            "get SIGTERM ",
        };
        const std::string rest = out.drain();
        EXPECT_TRUE(rest.empty() || rest.back() == '\n')
            << rest.substr(rest.size() > 80 ? rest.size() - 80 : 0);
        std::istringstream lines(rest);
        for (std::string line; std::getline(lines, line);) {
            if (line + "\n" == kFill) continue;
            EXPECT_EQ(whole.count(line), 1u) << "not a whole line: " << line.substr(0, 80);
        }
    }
}

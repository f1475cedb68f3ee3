// qlrouter-sim's console, against a control socket that answers as a simulator would: it serves
// its own page and refuses requests of other sites (another Host or Origin), passes only its
// actions on, exports and imports the state through files beside the socket, and streams the
// journal's lines and the state as server-sent events. The browser test drives it against a real
// simulator (tests/sim/check-console.sh).
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/cli/Control.h"
#include "sim/console/ConsoleServer.h"
#include "sim/console/RequestGuard.h"
#include "sim/console/ServerSentEvents.h"

using sim::console::ConsoleServer;
using sim::console::fromOwnPage;
using sim::console::serverSentEvent;

namespace {

// /userdisk is the test case's own.
const std::string kDirectory = "/userdisk/console";
// The fake simulator listens on this path and the console under test is given the same one, so
// both sides must use this constant.
const std::string kSocket = kDirectory + "/control.sock";

TEST(ConsoleGuard, ServesOnlyItsOwnHostAndOrigin) {
    const std::string own = "http://127.0.0.1:8123";
    struct {
        const char* host;
        const char* origin;  // nullptr: none sent
        bool served;
    } cases[] = {
        {"127.0.0.1:8123", nullptr, true},
        {"127.0.0.1:8123", "http://127.0.0.1:8123", true},
        {"127.0.0.1:8123", "http://evil.example", false},
        {"127.0.0.1:8123", "null", false},
        {"127.0.0.1:8123", "https://127.0.0.1:8123", false},
        {"127.0.0.1:8123", "http://127.0.0.1:8124", false},
        {"127.0.0.1:8123", "http://localhost:8123", false},
        {"evil.example:8123", nullptr, false},  // a name of another site bound to 127.0.0.1
        {"evil.example:8123", "http://evil.example:8123", false},
        {"localhost:8123", nullptr, false},
        {"127.0.0.1:81234", nullptr, false},
        {"127.0.0.1", nullptr, false},
        {"", nullptr, false},
    };
    for (const auto& test : cases) {
        // No Origin is passed as a null pointer, which is not the same as the text "null", the
        // value browsers send for a page with an opaque origin. The string is a local so that the
        // pointer stays valid during the call.
        const std::string origin = test.origin ? test.origin : "";
        EXPECT_EQ(fromOwnPage(test.host, test.origin ? &origin : nullptr, 8123), test.served)
            << "Host: " << test.host << ", Origin: " << (test.origin ? test.origin : "(none)");
    }
}

TEST(ServerSentEvents, OneDataLinePerLineOfTheData) {
    // An id of 0 leaves the id line out. Line breaks split the data and a carriage return before
    // one is dropped, so "x\n" gives "data: x" and an empty "data: ". A browser joins data lines
    // with newlines, which restores the original text, and the blank line ends the event.
    struct {
        const char* name;
        const char* data;
        uint64_t id;
        const char* event;
    } cases[] = {
        {"line", R"({"seq":7})", 7, "event: line\nid: 7\ndata: {\"seq\":7}\n\n"},
        {"simulator", "running", 0, "event: simulator\ndata: running\n\n"},
        {"state", "{\n  \"a\": 1\r\n}", 0, "event: state\ndata: {\ndata:   \"a\": 1\ndata: }\n\n"},
        {"state", "", 0, "event: state\ndata: \n\n"},
        {"state", "x\n", 0, "event: state\ndata: x\ndata: \n\n"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(serverSentEvent(test.name, test.data, test.id), test.event) << test.data;
    }
}

// The simulator's side of the control socket: answers journal, state, export and load as the
// simulator does and records every other line it is sent.
class FakeSimulator {
public:
    FakeSimulator() { server_.start(); }

    // Takes the members of a JSON object without braces or seq. The line's place in the journal
    // becomes its seq, counted from 1, when it is read out.
    void addJournalLine(const std::string& members) {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.push_back(members);
    }
    // Returns a copy made under the lock, so a test can compare it while the server may still be
    // adding lines.
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::string loaded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loaded_;
    }

private:
    // Holds the lock for the whole command, so a journal line added by a test is seen either
    // completely or not at all.
    bool execute(const std::string& line, std::string& output) {
        std::lock_guard<std::mutex> lock(mutex_);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (line.rfind("journal ", 0) == 0) {
            // The number is the last seq the caller already has. With two lines and "journal 1",
            // the loop runs once, for seq 2, and reads journal_[1]; with "journal 2" the output
            // stays empty.
            const size_t after = std::stoul(line.substr(8));
            for (size_t seq = after + 1; seq <= journal_.size(); ++seq) {
                output += "{\"seq\":" + std::to_string(seq) + "," + journal_[seq - 1] + "}\n";
            }
        } else if (line == "state") {
            output = R"({"t":1.5,"plugin":{"pid":42},"router":{"downloads":{"tasks":[]}}})";
        } else if (line.rfind("export ", 0) == 0) {
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the answer goes back to the console.
            std::ofstream(line.substr(7)) << R"({"exported":true})";
            output = "router state exported";
        } else if (line.rfind("load ", 0) == 0) {
            // The content is kept rather than the path, because the console removes the file after
            // the import.
            std::ifstream file(line.substr(5));
            loaded_.assign(std::istreambuf_iterator<char>(file), {});
            output = "router state loaded";
        } else {
            // Only lines that match none of the branches above are recorded, so received() never
            // shows journal, state, export or load.
            received_.push_back(line);
            output = "did: " + line;
        }
        return true;
    }

    std::mutex mutex_;
    std::vector<std::string> journal_;
    std::vector<std::string> received_;
    std::string loaded_;
    // Declared last so that the mutex and the lists that execute uses are built before the server
    // and destroyed after it.
    sim::cli::ControlServer server_{
        kSocket,
        [this](const std::string& line, std::string& output) { return execute(line, output); },
        true};
};

class ConsoleServerTest : public ::testing::Test {
protected:
    // The timeout also bounds the event stream: if an expected event never comes, the read ends
    // and the test fails instead of hanging.
    ConsoleServerTest() { client.set_read_timeout(5, 0); }
    // The headers a request from the console's own page would carry. The client sets Host itself
    // from the address and port it was built with.
    httplib::Headers own() const {
        return {{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    }

    // Starts the console on a free port; the port it got.
    static uint16_t started(ConsoleServer& console) {
        console.start(0);
        return static_cast<uint16_t>(std::stoi(console.address().substr(17)));
    }

    // The order of these members matters: the simulator must be listening before the console
    // starts, the console must have started before its port is known, and the client needs that
    // port.
    FakeSimulator simulator;
    ConsoleServer console{kSocket};
    const uint16_t port = started(console);
    httplib::Client client{"127.0.0.1", port};
};

TEST_F(ConsoleServerTest, ServesItsPageAndRefusesOtherSites) {
    EXPECT_EQ(console.address(), "http://127.0.0.1:" + std::to_string(port) + "/");
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>qlrouter-sim console</title>"), std::string::npos);
    auto script = client.Get("/console.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    // Only the start is compared, so a charset may follow the type.
    EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);

    // An action the console accepts from its own page, as the last request here shows, so the
    // refusals can come only from the headers.
    const std::string action = "notify 1 /userdisk/usb1";
    struct {
        const char* what;
        httplib::Headers headers;
    } refused[] = {
        {"another site's page", {{"Origin", "http://evil.example"}}},
        {"another Host", {{"Host", "evil.example:" + std::to_string(port)}}},
        {"a sandboxed page", {{"Origin", "null"}}},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.what);
        auto get = client.Get("/", test.headers);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 403);
        auto post = client.Post("/api/command", test.headers, action, "text/plain");
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, 403);
    }
    // The refused posts were stopped before anything was sent over the control socket.
    EXPECT_TRUE(simulator.received().empty());

    auto served = client.Post("/api/command", own(), action, "text/plain");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // The body is compared as text, so the escaped slashes that the JSON writer produces are part
    // of what is expected.
    EXPECT_EQ(served->body, R"({"ok":true,"output":"did: notify 1 \/userdisk\/usb1"})");
    EXPECT_EQ(simulator.received(), std::vector<std::string>{action});
}

TEST_F(ConsoleServerTest, PassesOnlyItsActionsOn) {
    const std::vector<std::string> actions = {R"(request {"action":"status"})",
                                              "notify 9 192.168.1.10",
                                              "notify disk-added /x",
                                              "fault 504 code 5",
                                              "fault clear",
                                              R"(reply 622 {"code":3})",
                                              "service dataCenter down",
                                              "latency web 2s",
                                              "reset",
                                              "term",
                                              "restart",
                                              "set switches.x true"};
    for (const std::string& line : actions) {
        auto reply = client.Post("/api/command", own(), line, "text/plain");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << line;
    }
    // Real simulator commands that the page may not send, among them those that name a file, plus
    // an empty line and an allowed request with a second command after a line break. The fake does
    // not record journal, export or load, so for those the status is the check.
    for (const char* line : {"stop", "export /etc/passwd", "load /tmp/x", "wait 5s", "",
                             "request {}\nstop", "journal 0"}) {
        auto reply = client.Post("/api/command", own(), line, "text/plain");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << line;
    }
    // Comparing the whole list shows that the accepted lines arrived unchanged and in order, with
    // no "stop" or "wait" among them.
    EXPECT_EQ(simulator.received(), actions);
}

// Names that start with a dot, "." and ".." among them, are left out. A directory that cannot be
// opened gives an empty set.
std::set<std::string> filesIn(const std::string& directory) {
    std::set<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

TEST_F(ConsoleServerTest, ExportsAndImportsThroughFilesItRemoves) {
    // Taken once the fixture is running, so whatever the socket needs in the directory is already
    // counted and only leftovers of the export or import can make a difference.
    const std::set<std::string> before = filesIn(kDirectory);
    auto exported = client.Get("/api/export", own());
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->status, 200);
    EXPECT_EQ(exported->body, R"({"exported":true})");
    EXPECT_NE(exported->get_header_value("Content-Disposition").find("router-state.json"),
              std::string::npos);
    const std::string state = R"({"format":"qlrouter-sim-state","downloads":{}})";
    auto imported = client.Post("/api/import", own(), state, "application/json");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->status, 200);
    EXPECT_EQ(imported->body, R"({"ok":true,"output":"router state loaded"})");
    EXPECT_EQ(simulator.loaded(), state);
    EXPECT_EQ(filesIn(kDirectory), before);
}

// Reads the event stream until `done` holds for what came, or the read times out.
std::string readEvents(httplib::Client& client, const httplib::Headers& headers,
                       const std::function<bool(const std::string&)>& done) {
    std::string events;
    // The stream has no end of its own; returning false from the receiver makes the client cancel
    // the request. The result of Get is ignored for that reason, and callers judge only the text.
    client.Get("/api/events", headers, [&](const char* data, size_t length) {
        events.append(data, length);
        // The test looks at all the text so far, because an event can be split between two chunks.
        return !done(events);
    });
    return events;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ConsoleServerTest, StreamsTheJournalAndTheStateAsTheyCome) {
    simulator.addJournalLine(R"("t":0.1,"kind":"sim","text":"one")");
    simulator.addJournalLine(R"("t":0.2,"kind":"app","text":"two")");
    std::string events = readEvents(client, {}, [](const std::string& seen) {
        return holds(seen, "id: 2\n") && holds(seen, "event: state\n");
    });
    EXPECT_TRUE(holds(events, "event: simulator\ndata: running\n\n")) << events;
    EXPECT_TRUE(holds(events,
                      "event: line\nid: 1\ndata: {\"seq\":1,\"t\":0.1,\"kind\":\"sim\","
                      "\"text\":\"one\"}\n\n"))
        << events;
    EXPECT_TRUE(holds(events, "event: state\ndata: {\"t\":1.5,\"plugin\":{\"pid\":42},")) << events;

    // Live: a line written while the page watches arrives; a page that reconnects after line 2
    // gets only what came since.
    std::thread later([this] {
        // The delay gives the stream time to open first. If it opens later, the line is still
        // sent, since its seq, 3, is above the 2 that the request names.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        simulator.addJournalLine(R"("t":0.3,"kind":"note","text":"three")");
    });
    // Browsers send this header by themselves when an event stream reconnects, with the last id
    // they received.
    events = readEvents(client, {{"Last-Event-ID", "2"}},
                        [](const std::string& seen) { return holds(seen, "id: 3\n"); });
    // The thread must be joined before it goes out of scope, or its destructor would end the
    // program.
    later.join();
    EXPECT_TRUE(holds(events, "\"text\":\"three\"")) << events;
    EXPECT_FALSE(holds(events, "id: 1\n")) << events;
    EXPECT_FALSE(holds(events, "id: 2\n")) << events;
}

}  // namespace

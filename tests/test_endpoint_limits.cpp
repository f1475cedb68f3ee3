// The endpoint at its bounds: out of descriptors, at its connection bound, with its frame budget
// taken by half-sent frames, and with peers that stall. Throughout, it stays on its port and
// other clients' well-formed calls are answered.
#include <poll.h>
#include <qlrouter/Constants.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/EndpointHarness.h"
#include "tests/support/ProcessStats.h"
#include "tests/support/ServingEndpoint.h"
#include "tests/support/Wire.h"

namespace wire = testing_support::wire;
using testing_support::peakResidentKb;
using testing_support::RawClient;
using testing_support::resetPeakResident;
using testing_support::Silenced;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

using Clients = std::vector<std::unique_ptr<RawClient>>;

// What touched memory costs: ThreadSanitizer keeps about four bytes of shadow for each one.
#ifdef __SANITIZE_THREAD__
constexpr long kMemoryCost = 5;
#else
constexpr long kMemoryCost = 1;
#endif

// For its scope, this process may open `headroom` descriptors more than it holds now.
class DescriptorLimit {
public:
    explicit DescriptorLimit(size_t headroom) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // Less the one that counting them opens.
        lowered.rlim_cur = testing_support::descriptorCount() - 1 + headroom;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

// One call on a raw connection: its answer, or nothing when the connection was closed.
std::optional<std::string> callOn(RawClient& client, const std::string& parameter) {
    if (!client.send(wire::call("request", parameter, 1))) return std::nullopt;
    return client.readFrame(10000);
}

bool answered(RawClient& client, const std::string& parameter) {
    const auto reply = callOn(client, parameter);
    return reply && reply->find("action answers " + parameter) != std::string::npos;
}

// Connections that each completed one call, in order.
Clients idleConnections(int count) {
    Clients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(10000));
        EXPECT_TRUE(answered(*clients.back(), "first " + std::to_string(i))) << "connection " << i;
    }
    return clients;
}

// Which clients the endpoint has closed: those that see the end of the stream before the
// endpoint has been quiet on all of them for `quiet`.
std::vector<bool> closedByEndpoint(const Clients& clients, milliseconds quiet) {
    std::vector<bool> closed(clients.size(), false);
    for (;;) {
        std::vector<pollfd> open;
        std::vector<size_t> which;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (closed[i]) continue;
            open.push_back({clients[i]->descriptor(), POLLIN, 0});
            which.push_back(i);
        }
        if (open.empty() || ::poll(open.data(), open.size(), quiet.count()) <= 0) return closed;
        for (size_t k = 0; k < open.size(); ++k) {
            if (open[k].revents) closed[which[k]] = true;
        }
    }
}

size_t countOf(const std::vector<bool>& flags, bool value) {
    return static_cast<size_t>(std::count(flags.begin(), flags.end(), value));
}

}  // namespace

class EndpointLimitsTest : public ServingEndpointTest {};

TEST_F(EndpointLimitsTest, OutOfDescriptorsTheEndpointStaysOnItsPort) {
    struct Case {
        const char* name;
        size_t headroom;  // descriptors the endpoint may still open
        int connections;
    } cases[] = {
        {"none left", 0, 200},
        {"a few left", 8, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Silenced quiet;
        // Serving, not only listening: the loop has made all it needs before the limit.
        expectServing(std::string("before ") + c.name);
        // The clients' sockets exist before the limit: only the endpoint runs out.
        std::vector<int> sockets(c.connections);
        for (int& fd : sockets) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        size_t refused = 0, served = 0;
        {
            DescriptorLimit limit(c.headroom);
            Clients clients;
            for (int fd : sockets) {
                clients.push_back(std::make_unique<RawClient>(fd, 10000));
                ASSERT_TRUE(clients.back()->connected());
            }
            // Each connection is either answered or closed; the process runs out of neither.
            for (auto& client : clients) {
                if (answered(*client, "held")) {
                    ++served;
                } else {
                    ++refused;
                }
            }
        }
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(served + refused, sockets.size());
        if (c.headroom > 0) {
            EXPECT_GT(served, 0u);
        }
        expectServing(std::string("after ") + c.name);
        EXPECT_FALSE(endpoint->done());
        EXPECT_EQ(quiet.text().find("server run"), std::string::npos) << "the endpoint restarted";
        EXPECT_FALSE(RawClient(10001).connected());
    }
}

TEST_F(EndpointLimitsTest, AtTheConnectionBoundOneNotInACallMakesRoom) {
    struct Case {
        const char* name;
        bool stalledLast;  // the last connection before the bound has only half a frame
    } cases[] = {
        {"the one idle longest goes", false},
        {"a stalled one goes before any idle one", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Silenced quiet;
        Clients idle = idleConnections(router::kEndpointMaxConnections - (c.stalledLast ? 1 : 0));
        std::unique_ptr<RawClient> stalled;
        if (c.stalledLast) {
            stalled = std::make_unique<RawClient>(10000);
            ASSERT_TRUE(stalled->send(wire::i32(1000) + "half"));
        }
        // One more than the bound: answered, and one of the others is closed for it.
        RawClient extra(10000);
        EXPECT_TRUE(answered(extra, "extra"));
        RawClient& expectedToGo = c.stalledLast ? *stalled : *idle.front();
        EXPECT_TRUE(expectedToGo.closedByPeer());
        for (size_t i = c.stalledLast ? 0 : 1; i < idle.size(); ++i) {
            EXPECT_TRUE(answered(*idle[i], "again " + std::to_string(i))) << "connection " << i;
        }
    }
}

TEST_F(EndpointLimitsTest, StalledConnectionsAreClosedAfterTheFrameTimeout) {
    Silenced quiet;
    struct Case {
        const char* name;
        std::string sent;
        bool closed;
    } cases[] = {
        {"never sends a byte", "", true},
        {"stops inside a frame header", wire::i32(200).substr(0, 2), true},
        {"stops inside a frame", wire::call("request", std::string(100, 'x')).substr(0, 60), true},
        {"idle after a whole call (a persistent connection)", wire::call("request", "done", 1),
         false},
    };
    const auto started = Clock::now();
    Clients clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<RawClient>(10000));
        ASSERT_TRUE(clients.back()->send(c.sent));
        if (!c.closed) {
            ASSERT_TRUE(clients.back()->readFrame().has_value());
        }
    }
    const milliseconds timeout(router::kEndpointFrameTimeoutMs);
    bool first = true;
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (!cases[i].closed) continue;
        EXPECT_TRUE(clients[i]->closedByPeer((timeout + milliseconds(5000)).count()));
        // Never before the timeout.
        if (first) {
            EXPECT_GE(Clock::now() - started, timeout);
        }
        first = false;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (!cases[i].closed) {
            EXPECT_TRUE(answered(*clients[i], "after the wait"));
        }
    }
    expectServing("after the stalled ones");
}

TEST_F(EndpointLimitsTest, HalfSentFramesHoldNoMoreThanTheBudget) {
    struct Case {
        const char* name;
        uint32_t frameBytes;
        int connections;
        bool allFit;
    } cases[] = {
        {"largest frames", router::kMaxMessageBytes, 16, false},
        {"1 MB frames", 1u << 20, 40, false},
        {"everyday 60 KB frames", 60000, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Silenced quiet;
        // Each frame less its last byte, so each stays buffered until its connection goes.
        const std::string halfSent =
            wire::i32(static_cast<int32_t>(c.frameBytes)) + std::string(c.frameBytes - 1, 'x');
        resetPeakResident();
        const long before = peakResidentKb();
        Clients clients;
        for (int i = 0; i < c.connections; ++i) {
            clients.push_back(std::make_unique<RawClient>(10000));
            clients.back()->send(halfSent);
        }
        const auto closed = closedByEndpoint(clients, milliseconds(2000));
        const long grownKb = peakResidentKb() - before;
        const size_t kept = countOf(closed, false);
        if (c.allFit) {
            EXPECT_EQ(kept, clients.size());
        } else {
            EXPECT_GE(kept, 1u);
            EXPECT_LT(kept, clients.size());
        }
        EXPECT_LE(kept * (c.frameBytes + 4),
                  static_cast<size_t>(router::kEndpointMaxBufferedBytes));
        // What the kept frames hold, and little else.
        EXPECT_LT(grownKb, (router::kEndpointMaxBufferedBytes / 1024 + 8 * 1024) * kMemoryCost);
        expectServing(std::string("beside ") + c.name);
    }
}

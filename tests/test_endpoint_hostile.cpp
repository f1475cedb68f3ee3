// The endpoint against a hostile peer on the loopback host: random bytes, truncated and oversized
// frames, unknown methods, odd headers and hundreds of idle connections. Throughout, other
// clients' well-formed calls are answered and the process's memory stays bounded.
#include <qlrouter/Constants.h>

#include <memory>
#include <random>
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
using testing_support::residentKb;
using testing_support::Silenced;

class HostileEndpointTest : public ServingEndpointTest {};

TEST_F(HostileEndpointTest, OversizedFrameHeadersCloseTheirConnectionOnly) {
    Silenced quiet;
    struct Case {
        const char* name;
        uint32_t announced;
    } cases[] = {
        {"2 GB", 0x7fffffffu},
        {"4 GB less one", 0xffffffffu},
        {"one byte over the limit", router::kMaxMessageBytes + 1u},
        {"20 MB", 20u * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient hostile(10000);
        ASSERT_TRUE(hostile.connected());
        ASSERT_TRUE(hostile.send(wire::i32(static_cast<int32_t>(c.announced)) + "abc"));
        EXPECT_TRUE(hostile.closedByPeer());
        expectServing(c.name);
    }
}

TEST_F(HostileEndpointTest, FrameAtTheLimitIsStillRead) {
    Silenced quiet;
    const std::string header = wire::header("request", wire::kCall, 3);
    const size_t room = router::kMaxMessageBytes - header.size() - 8;
    const std::string big(room, 'x');
    RawClient client(10000);
    ASSERT_TRUE(client.send(wire::call("request", big, 3)));
    auto reply = client.readFrame(20000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), wire::header("request", wire::kReply, 3).size() + 8 +
                                 std::string("action answers ").size() + room);
}

TEST_F(HostileEndpointTest, MalformedCallsLeaveTheServerAnswering) {
    Silenced quiet;
    struct Case {
        const char* name;
        std::string bytes;
        bool answered;  // an exception or reply frame comes back on the same connection
    } cases[] = {
        {"name announcing 2 GB",
         wire::frame(wire::i32(0x7ffffff0) + "request" + std::string(16, '\0')), false},
        {"parameter announcing 2 GB",
         wire::frame(wire::header("request", wire::kCall, 0) + std::string(1, 11) + wire::i16(1) +
                     wire::i32(0x7ffffff0) + "abc"),
         false},
        {"unknown method", wire::call("ping", "x", 1), true},
        {"unversioned header",
         wire::frame(wire::oldHeader("request", wire::kCall, 2) + wire::stringField(1, "old") +
                     wire::kStop),
         true},
        {"bad version",
         wire::frame(wire::i32(static_cast<int32_t>(0x80020001)) + wire::str("request") +
                     wire::i32(0) + wire::kStop),
         false},
        {"reply type instead of call",
         wire::frame(wire::header("request", wire::kReply, 0) + wire::kStop), false},
        {"parameter longer than its frame",
         wire::frame(wire::header("request", wire::kCall, 0) + std::string(1, 11) + wire::i16(1) +
                     wire::i32(1 << 20) + "abc"),
         false},
        {"name longer than its frame",
         wire::frame(wire::i32(wire::kVersion1 | wire::kCall) + wire::i32(0x7ffffff0) + "req"),
         false},
        {"empty frame", wire::i32(0), false},
        // Found by fuzz_endpoint_processor: a field type byte outside Thrift's TType.
        {"unknown method, then a field of no known type",
         wire::frame(wire::header("ping", wire::kCall, 1) + wire::stringField(1, "@") + "\x78" +
                     wire::kStop),
         false},
        {"structs nested past the depth limit",
         wire::frame(wire::header("request", wire::kCall, 0) + std::string(200, '\x0c')), false},
        {"list of a billion elements",
         wire::frame(wire::header("request", wire::kCall, 0) + std::string(1, 15) + wire::i16(9) +
                     std::string(1, 2) + wire::i32(1000000000) + "\x01"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPeakResident();
        const long before = peakResidentKb();
        RawClient hostile(10000);
        ASSERT_TRUE(hostile.send(c.bytes));
        // A call the server cannot read gets no answer (the connection may or may not stay).
        EXPECT_EQ(hostile.readFrame(c.answered ? 5000 : 500).has_value(), c.answered);
        expectServing(c.name);
        // What a message announces costs nothing beyond its frame.
        EXPECT_LT(peakResidentKb() - before, 64 * 1024);
    }
}

TEST_F(HostileEndpointTest, RandomBytesAndTruncatedFramesNeverStopTheServer) {
    Silenced quiet;
    std::mt19937 random(20240611);
    std::vector<std::unique_ptr<RawClient>> held;
    const long before = residentKb();
    for (int round = 0; round < 200; ++round) {
        auto hostile = std::make_unique<RawClient>(10000);
        ASSERT_TRUE(hostile->connected());
        std::string bytes(1 + random() % 512, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        if (round % 4 == 1) {
            // A plausible frame cut short: the header promises more than ever comes.
            const std::string whole = wire::call("request", bytes, 1);
            bytes = whole.substr(0, whole.size() / 2);
        } else if (round % 4 == 2) {
            // A frame length within the limit, then random content.
            bytes = wire::i32(static_cast<int32_t>(bytes.size())) + bytes;
        }
        hostile->send(bytes);
        // Half of them stay connected, mid-frame, to the end of the test.
        if (round % 2) held.push_back(std::move(hostile));
        if (round % 25 == 0) expectServing("round " + std::to_string(round));
    }
    expectServing("after random bytes");
    // The held connections announced at most the frame limit each, most far less; what they
    // cost is bounded by what they sent, not by what they announced.
    EXPECT_LT(residentKb() - before, 64 * 1024);
}

TEST_F(HostileEndpointTest, HundredsOfIdleConnectionsDoNotStarveOtherClients) {
    Silenced quiet;
    constexpr int kIdle = 400;
    const long before = residentKb();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<RawClient>(10000));
        ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
        // Every other one has started a frame and stalls.
        if (i % 2) idle.back()->send(wire::i32(1000) + "partial");
    }
    for (int i = 0; i < 20; ++i) expectServing("call " + std::to_string(i) + " among idle ones");
    EXPECT_LT(residentKb() - before, 64 * 1024);
    idle.clear();
    expectServing("after the idle ones left");
}

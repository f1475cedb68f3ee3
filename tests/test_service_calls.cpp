// Outbound calls to PluginCenter and DataCenter: the call frame on the wire, the replies the
// client accepts, and every failure ending in the empty reply without a word on stdout.
#include <qlrouter/ThriftClient.h>

#include <chrono>
#include <thread>

#include "tests/support/RouterTest.h"
#include "tests/support/Wire.h"

namespace wire = testing_support::wire;
using sim::Fault;
using sim::Reply;
using Clock = std::chrono::steady_clock;

// Drives ThriftClient's two static calls against the scripted PluginCenter and DataCenter that the
// RouterTest fixture provides. A case first sets a reply, a fault or a handler on a service, then
// makes the call, and then compares the returned text, the calls the service recorded or the time
// taken. Replies that the normal path would not produce are built byte by byte with the wire
// helpers and sent as raw frames. The client reports failure only as an empty string, so the
// failure cases check for that and, in most of them, for silence on stdout.
class ServiceCallTest : public RouterTest {};

TEST_F(ServiceCallTest, RequestFrameIsOneStrictCallWithTheTextAsField1) {
    const std::string request = "{ \"api\": 503, \"appid\": \"p\" }";
    ThriftClient::sCallDataCenter(request);

    auto calls = router.dataCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The whole frame is compared, so a change to the message header or field layout fails here
    // even if the text would still decode to the same parameter.
    EXPECT_EQ(calls[0].frame, wire::call("request", request));
    EXPECT_EQ(calls[0].parameter, request);
}

TEST_F(ServiceCallTest, EachServiceIsReachedOnItsOwnPort) {
    // Both services get the same api number with different texts, so only the service that was
    // reached can explain which text comes back.
    router.pluginCenter.reply(614, Reply{"from plugin center"});
    router.dataCenter.reply(614, Reply{"from data center"});

    EXPECT_EQ(ThriftClient::sCallPluginCenter("{\"api\":614}"), "from plugin center");
    EXPECT_EQ(ThriftClient::sCallDataCenter("{\"api\":614}"), "from data center");
    EXPECT_EQ(router.pluginCenter.calls().size(), 1u);
    EXPECT_EQ(router.dataCenter.calls().size(), 1u);
}

TEST_F(ServiceCallTest, ReplyTextComesBackUnchanged) {
    router.pluginCenter.reply(608, Reply{"{\"code\":0}"});
    EXPECT_EQ(ThriftClient::sCallPluginCenter("{\"api\":608}"), "{\"code\":0}");
}

TEST_F(ServiceCallTest, RequestThatIsNotJsonIsStillSent) {
    router.dataCenter.replyDefault(Reply{"answered"});
    // The text holds a control byte and 0xff, which never occurs in UTF-8, so the client must
    // neither parse nor re-encode what it sends.
    EXPECT_EQ(ThriftClient::sCallDataCenter("not json \x01\xff"), "answered");
    ASSERT_EQ(router.dataCenter.calls().size(), 1u);
    EXPECT_EQ(router.dataCenter.calls()[0].parameter, "not json \x01\xff");
}

TEST_F(ServiceCallTest, ReplyWithAnotherSequenceIdIsAccepted) {
    // Field 0 of a Thrift result struct is the return value, and the stop byte ends the struct.
    // Only the sequence id, 7, is out of the ordinary here.
    std::string reply =
        wire::header("request", wire::kReply, 7) + wire::stringField(0, "seven") + wire::kStop;
    router.dataCenter.replyDefault(Reply{reply, Fault::RawFrame});
    EXPECT_EQ(ThriftClient::sCallDataCenter("{}"), "seven");
}

TEST_F(ServiceCallTest, UnversionedReplyIsAccepted) {
    // The old header has no version word: it starts with the length of the method name. A Thrift
    // reader tells the two forms apart by the sign of the first 32-bit integer, which is negative
    // in the versioned form.
    std::string reply =
        wire::oldHeader("request", wire::kReply, 0) + wire::stringField(0, "old") + wire::kStop;
    router.dataCenter.replyDefault(Reply{reply, Fault::RawFrame});
    EXPECT_EQ(ThriftClient::sCallDataCenter("{}"), "old");
}

// Every way a call can fail gives the empty reply and prints nothing.
TEST_F(ServiceCallTest, FailuresGiveTheEmptyReplySilently) {
    // A well-formed reply whose result struct ends at once, without field 0.
    const std::string missingSuccess = wire::header("request", wire::kReply, 0) + wire::kStop;
    // The top bit is set, so the word reads as a versioned header, but its upper half is 0x8002
    // where Thrift's binary protocol has 0x8001.
    const std::string badVersion = wire::i32(static_cast<int32_t>(0x80020001)) +
                                   wire::str("request") + wire::i32(0) + wire::kStop;
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"thrift exception", {"boom", Fault::ThriftException}},
        {"missing result", {"", Fault::MissingResult}},
        {"missing result, raw", {missingSuccess, Fault::RawFrame}},
        {"bad version", {badVersion, Fault::RawFrame}},
        {"garbage frame", {"", Fault::GarbageFrame}},
        {"close mid reply", {"{\"code\":0}", Fault::CloseMidReply}},
        {"close without reply", {"", Fault::CloseWithoutReply}},
        {"empty frame", {"", Fault::RawFrame}},
    };
    for (const Case& c : cases) {
        router.dataCenter.replyDefault(c.reply);
        // Capture starts and ends within each turn, because googletest allows one stdout capture
        // at a time, and it ends before the expectations so that their failure messages are still
        // printed.
        testing::internal::CaptureStdout();
        std::string reply = ThriftClient::sCallDataCenter("{\"api\":55}");
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply, "") << c.name;
        EXPECT_EQ(printed, "") << c.name;
    }
}

TEST_F(ServiceCallTest, ServiceNotListeningFailsAtOnce) {
    router.pluginCenter.stop();
    testing::internal::CaptureStdout();
    auto started = Clock::now();
    std::string reply = ThriftClient::sCallPluginCenter("{\"api\":614}");
    auto elapsed = Clock::now() - started;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(reply, "");
    // The bound tells a refused connection, which must end the call, from one that waits for an
    // answer.
    EXPECT_LT(elapsed, std::chrono::seconds(1));
}

TEST_F(ServiceCallTest, ServiceThatNeverAnswersIsGivenUpAtTheDeadline) {
    router.dataCenter.replyDefault(Reply{"", Fault::NeverAnswer});
    auto started = Clock::now();
    std::string reply = ThriftClient::sCallDataCenter("{\"api\":503}");
    auto elapsed = Clock::now() - started;
    EXPECT_EQ(reply, "");
    // The lower bound shows that the client really waited, with 100 ms allowed for timer rounding;
    // the upper one leaves two seconds for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(router::kServiceCallDeadlineMs) -
                           std::chrono::milliseconds(100));
    EXPECT_LT(elapsed,
              std::chrono::milliseconds(router::kServiceCallDeadlineMs) + std::chrono::seconds(2));
}

TEST_F(ServiceCallTest, LocalhostResolvingToIpv6FirstStillReachesAnIpv4Service) {
    // The service listens on 127.0.0.1 only; ::1 refuses and the next address is tried.
    testing_support::writeFile("/etc/hosts", "::1 localhost\n127.0.0.1 localhost\n");
    router.pluginCenter.reply(614, Reply{"{\"code\":0}"});
    EXPECT_EQ(ThriftClient::sCallPluginCenter("{\"api\":614}"), "{\"code\":0}");
}

TEST_F(ServiceCallTest, CallsFromManyThreadsEachGetTheirOwnAnswer) {
    // The answer is made from the request, so a reply handed to the wrong thread shows up as a
    // wrong number.
    router.dataCenter.handle([](const sim::Call& call) {
        return std::optional<Reply>(Reply{"echo " + call.parameter});
    });
    std::vector<std::thread> threads;
    // Sized before the threads start: each one writes only its own element, so the vector never
    // reallocates under them and needs no lock. It is read only after every join.
    std::vector<std::string> replies(16);
    for (size_t i = 0; i < replies.size(); ++i) {
        threads.emplace_back([&replies, i] {
            replies[i] = ThriftClient::sCallDataCenter("{\"n\":" + std::to_string(i) + "}");
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i], "echo {\"n\":" + std::to_string(i) + "}");
    }
}

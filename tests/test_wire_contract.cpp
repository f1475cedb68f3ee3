// The DataCenter contract on real sockets: what the generated client raises, and how the
// generated processor, served as the plug-in endpoint serves it, answers exact bytes.
#include <gtest/gtest.h>
#include <qlrouter/DataCenter.h>
#include <thrift/TProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/BareServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/RouterTest.h"
#include "tests/support/ThriftLines.h"
#include "tests/support/Wire.h"

namespace wire = testing_support::wire;
using apache::thrift::TApplicationException;
using testing_support::NameRecorder;
using testing_support::RawClient;

namespace {

// Opens a framed connection and returns a client that keeps the protocol, and through it the
// transport and socket, alive. The two zeros set no limit on string and container sizes; false and
// true accept unversioned headers when reading but write versioned ones. A refused connection
// throws from open.
std::shared_ptr<datacenter::DataCenterClient> clientFor(int port) {
    auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
    auto transport = std::make_shared<apache::thrift::transport::TFramedTransport>(socket);
    transport->open();
    return std::make_shared<datacenter::DataCenterClient>(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport, 0, 0, false, true));
}

}  // namespace

class ClientStubTest : public RouterTest {};

TEST_F(ClientStubTest, ReplyWithoutSuccessRaisesMissingResult) {
    // The reply is well formed but carries no success field, which the client must report as an
    // error instead of returning an empty result.
    router.dataCenter.replyDefault(sim::Reply{"", sim::Fault::MissingResult});
    auto client = clientFor(router::kDataCenterPort);
    std::string result;
    try {
        client->request(result, "x");
        FAIL() << "request returned";
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
        EXPECT_STREQ(e.what(), "request failed: unknown result");
    }
    // The same client goes on to its second call, so the first failure must have read its reply to
    // the end and left the connection usable.
    try {
        client->notify(result, 1, "x");
        FAIL() << "notify returned";
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
        EXPECT_STREQ(e.what(), "notify failed: unknown result");
    }
}

TEST_F(ClientStubTest, ExceptionReplyIsRaisedWithItsTypeAndText) {
    router.dataCenter.replyDefault(sim::Reply{"it broke", sim::Fault::ThriftException});
    auto client = clientFor(router::kDataCenterPort);
    std::string result;
    try {
        client->request(result, "x");
        FAIL() << "request returned";
    } catch (const TApplicationException& e) {
        // Type and text both come from the reply, in contrast to a missing result, where the
        // client makes up the message itself.
        EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN);
        EXPECT_STREQ(e.what(), "it broke");
    }
}

TEST_F(ClientStubTest, NotifyCallCarriesTypeThenParameter) {
    auto client = clientFor(router::kPluginCenterPort);
    std::string result;
    client->notify(result, 9, "ips");
    auto calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The whole frame is compared, so field numbers, their order, the sequence id 0 and the
    // closing stop byte are all part of the contract.
    EXPECT_EQ(calls[0].frame,
              wire::frame(wire::header("notify", wire::kCall, 0) + wire::i32Field(1, 9) +
                          wire::stringField(2, "ips") + wire::kStop));
}

// A handler that answers "echo:" + parameter, or throws for the parameter "throw".
class EchoHandler : public datacenter::DataCenterIf {
public:
    // The exception is deliberately not one declared by the service, so turning it into a reply is
    // left to the processor.
    void request(std::string& result, const std::string& parameter) override {
        if (parameter == "throw") throw std::runtime_error("handler said no");
        result = "echo:" + parameter;
    }
    void notify(std::string& result, int32_t type, const std::string& parameter) override {
        result = "notified " + std::to_string(type) + ":" + parameter;
    }
};

class ServerStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder is attached before the server starts, so the first call is already seen and
        // the processor is not changed while it is serving.
        server.processor().setEventHandler(recorder);
        server.start();
    }
    void TearDown() override { server.stop(); }

    std::shared_ptr<NameRecorder> recorder = std::make_shared<NameRecorder>();
    // Declared after `recorder` and therefore destroyed before it.
    testing_support::BareServer server{std::make_shared<EchoHandler>()};
};

TEST_F(ServerStubTest, CallIsAnsweredWithAReplyOfTheSameNameAndSequenceId) {
    RawClient client(10000);
    // A sequence id other than 0 shows that the reply copies it from the call and does not just
    // send a default.
    ASSERT_TRUE(client.send(wire::call("request", "hi", 42)));
    // Field 0 is where Thrift puts a method's return value; arguments start at 1.
    EXPECT_EQ(client.readFrame(), wire::header("request", wire::kReply, 42) +
                                      wire::stringField(0, "echo:hi") + wire::kStop);
    // The names are recorded while the server handles a call, outside this thread, so they are
    // read under the recorder's mutex.
    std::lock_guard<std::mutex> lock(recorder->mutex);
    EXPECT_EQ(recorder->names, std::vector<std::string>{"DataCenter.request"});
}

TEST_F(ServerStubTest, UnknownMethodGetsAnExceptionAndTheConnectionStaysOpen) {
    RawClient client(10000);
    // The unknown call carries an argument on purpose: the second exchange on this connection only
    // works if nothing of that argument is left in the stream.
    ASSERT_TRUE(client.send(wire::frame(wire::header("ping", wire::kCall, 3) +
                                        wire::stringField(1, "x") + wire::kStop)));
    EXPECT_EQ(client.readFrame(),
              wire::header("ping", wire::kException, 3) +
                  wire::applicationException("Invalid method name: 'ping'",
                                             TApplicationException::UNKNOWN_METHOD));
    ASSERT_TRUE(client.send(wire::call("request", "again")));
    EXPECT_EQ(client.readFrame(), wire::header("request", wire::kReply, 0) +
                                      wire::stringField(0, "echo:again") + wire::kStop);
}

TEST_F(ServerStubTest, HandlerExceptionBecomesAnUnknownExceptionReply) {
    RawClient client(10000);
    // EchoHandler throws for this parameter. The processor puts the exception's text into an
    // exception reply under the call's own id, 5, and the connection serves the next call.
    ASSERT_TRUE(client.send(wire::call("request", "throw", 5)));
    EXPECT_EQ(client.readFrame(),
              wire::header("request", wire::kException, 5) +
                  wire::applicationException("handler said no", TApplicationException::UNKNOWN));
    ASSERT_TRUE(client.send(wire::call("request", "still here")));
    EXPECT_EQ(client.readFrame(), wire::header("request", wire::kReply, 0) +
                                      wire::stringField(0, "echo:still here") + wire::kStop);
}

TEST_F(ServerStubTest, UnversionedCallIsAnsweredWithAVersionedReply) {
    RawClient client(10000);
    // An unversioned message begins with the length of its name, here 6, while a versioned one
    // begins with a word whose top bit is set. That sign is how the reader tells them apart; the
    // reply is versioned either way.
    ASSERT_TRUE(
        client.send(wire::frame(wire::oldHeader("notify", wire::kCall, 9) + wire::i32Field(1, 2) +
                                wire::stringField(2, "disk") + wire::kStop)));
    EXPECT_EQ(client.readFrame(), wire::header("notify", wire::kReply, 9) +
                                      wire::stringField(0, "notified 2:disk") + wire::kStop);
}

TEST_F(ServerStubTest, BadVersionIsRefusedWithoutAnAnswer) {
    RawClient client(10000);
    // Installed before the bad frame is sent so that the report about it is caught.
    testing_support::ThriftLines thriftLines;
    // The upper half of the first word is the version: 0x8002 here, where the binary protocol uses
    // 0x8001. The low byte 1 still marks an ordinary call, so the version is the only thing wrong.
    ASSERT_TRUE(
        client.send(wire::frame(wire::i32(static_cast<int32_t>(0x80020001)) + wire::str("request") +
                                wire::i32(0) + wire::stringField(1, "x") + wire::kStop)));
    // The refused frame gets nothing back: the first answer is the one to the next call.
    ASSERT_TRUE(client.send(wire::call("request", "ok")));
    EXPECT_EQ(client.readFrame(), wire::header("request", wire::kReply, 0) +
                                      wire::stringField(0, "echo:ok") + wire::kStop);
    // Thrift reports it to a handler the app installs (the library's own drops it).
    std::string logged;
    // Thrift may report other lines as well, so the message is searched for in all of them
    // together.
    for (const std::string& line : thriftLines.received()) logged += line + "\n";
    EXPECT_NE(logged.find("Bad version identifier"), std::string::npos) << logged;
}

TEST(BinaryProtocolTest, NegativeWordWithAnotherVersionIsBadVersion) {
    // No sequence id follows the name, because reading has to stop at the version word.
    std::string bytes = wire::i32(static_cast<int32_t>(0x80020001)) + wire::str("request");
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Strict reading is off, as on the served connection. That only admits words without the top
    // bit; a negative word must still carry the right version.
    apache::thrift::protocol::TBinaryProtocol protocol(buffer, 0, 0, false, true);
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t sequenceId;
    try {
        protocol.readMessageBegin(name, type, sequenceId);
        FAIL() << "accepted";
    } catch (const apache::thrift::protocol::TProtocolException& e) {
        EXPECT_EQ(e.getType(), apache::thrift::protocol::TProtocolException::BAD_VERSION);
        EXPECT_STREQ(e.what(), "Bad version identifier");
    }
}

// The MessagingService contract: the generated client against the generated processor over the
// framed binary stack on a real socket, the exact bytes of a call, and the client's and the
// processor's answers to the error cases.
#include <gtest/gtest.h>
#include <qlrouter/MessagingService.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/BareServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/Wire.h"

namespace wire = testing_support::wire;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using quelmo::mqtt::MessagingServiceClient;
using testing_support::NameRecorder;
using testing_support::RawClient;

namespace {

constexpr int kPort = 10000;

// Answers with fixed identifiers, records notifications, and throws for the payload "throw".
class DeviceHandler : public quelmo::mqtt::MessagingServiceIf {
public:
    void notify(const std::string& payload, const std::string& title,
                const std::string& description, const std::string& type) override {
        // The throw comes before the lock and the record, so a refused notification leaves no
        // entry in `notified`.
        if (payload == "throw") throw std::runtime_error("notify refused");
        // Calls arrive on the server's side while the test body reads the list from its own
        // thread, so both take this mutex.
        std::lock_guard<std::mutex> lock(mutex);
        notified.push_back({payload, title, description, type});
    }
    void identifyDevice(std::string& result) override { result = "ident-1"; }
    void serialNumber(std::string& result) override { result = "SN 42"; }
    // The length is given because the text contains a zero byte; built from the literal alone, the
    // string would end at "dev". The tests use it to show that strings travel by length.
    void deviceID(std::string& result) override { result = std::string("dev\0id", 6); }

    std::mutex mutex;
    std::vector<std::vector<std::string>> notified;
};

// A client on the library's stack: socket, framed transport, binary protocol.
std::shared_ptr<MessagingServiceClient> connectClient() {
    auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", kPort);
    // A reply that does not come ends the read with an exception after five seconds instead of
    // hanging the test.
    socket->setRecvTimeout(5000);
    auto transport = std::make_shared<TFramedTransport>(socket);
    transport->open();
    // The two zeros set no limit on string or container size. The flags make the client write the
    // strict, versioned message header while also accepting replies without it; the other clients
    // here are built alike.
    return std::make_shared<MessagingServiceClient>(
        std::make_shared<TBinaryProtocol>(transport, 0, 0, false, true));
}

// A client over a memory buffer holding `reply` as one frame; what the client writes goes to the
// same buffer's write end, which `written` returns.
struct BufferedClient {
    explicit BufferedClient(const std::string& reply = "") {
        // Tests that only send pass no reply, which leaves the buffer empty so that `written`
        // returns just the client's own bytes.
        if (!reply.empty()) {
            const std::string framed = wire::frame(reply);
            buffer->write(reinterpret_cast<const uint8_t*>(framed.data()),
                          static_cast<uint32_t>(framed.size()));
        }
    }
    // The memory buffer returns everything not yet read, so an unread reply would appear in front
    // of what the client wrote.
    std::string written() { return buffer->getBufferAsString(); }

    // Members are initialized in the order of declaration and each uses the one before it, so
    // buffer, transport and client must stay in this order. All three are ready when the
    // constructor body writes the reply.
    std::shared_ptr<TMemoryBuffer> buffer = std::make_shared<TMemoryBuffer>();
    std::shared_ptr<TFramedTransport> framed = std::make_shared<TFramedTransport>(buffer);
    MessagingServiceClient client{std::make_shared<TBinaryProtocol>(framed, 0, 0, false, true)};
};

}  // namespace

class MessagingServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The event handler is attached before the server starts, so the very first call is
        // already recorded.
        server.processor().setEventHandler(recorder);
        server.start();
    }
    void TearDown() override { server.stop(); }

    // The handler is declared before the server because the processor is built from it.
    std::shared_ptr<DeviceHandler> handler = std::make_shared<DeviceHandler>();
    std::shared_ptr<NameRecorder> recorder = std::make_shared<NameRecorder>();
    testing_support::BareServer server{
        std::make_shared<quelmo::mqtt::MessagingServiceProcessor>(handler), kPort};
};

TEST_F(MessagingServiceTest, ClientAndProcessorCarryEveryCall) {
    auto client = connectClient();
    // notify waits for its empty reply, so by the time it returns the handler has stored the
    // notification and the test need not poll for it.
    client->notify("P", "T", "D", "Y");
    std::string identity, serial, id;
    client->identifyDevice(identity);
    client->serialNumber(serial);
    client->deviceID(id);

    EXPECT_EQ(identity, "ident-1");
    EXPECT_EQ(serial, "SN 42");
    EXPECT_EQ(id, std::string("dev\0id", 6));
    {
        std::lock_guard<std::mutex> lock(handler->mutex);
        EXPECT_EQ(handler->notified, (std::vector<std::vector<std::string>>{{"P", "T", "D", "Y"}}));
    }
    std::lock_guard<std::mutex> lock(recorder->mutex);
    // The recorded names carry the service as a prefix and follow the order of the calls above,
    // one entry per call.
    EXPECT_EQ(recorder->names, (std::vector<std::string>{
                                   "MessagingService.notify", "MessagingService.identifyDevice",
                                   "MessagingService.serialNumber", "MessagingService.deviceID"}));
}

TEST_F(MessagingServiceTest, HandlerExceptionReachesTheClientAndTheConnectionStays) {
    auto client = connectClient();
    try {
        client->notify("throw", "", "", "");
        FAIL() << "notify returned";
    } catch (const TApplicationException& e) {
        // The processor turns a standard exception from the handler into an application exception
        // that carries its text; the general type UNKNOWN goes with it, as the original C++ type
        // does not cross the wire.
        EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN);
        EXPECT_STREQ(e.what(), "notify refused");
    }
    std::string serial;
    // The same client is used again without reconnecting, so this fails if the exception closed
    // the connection or left unread bytes in the stream.
    client->serialNumber(serial);
    EXPECT_EQ(serial, "SN 42");
}

TEST_F(MessagingServiceTest, NotifyIsAnsweredWithTheEmptyResultUnderItsSequenceId) {
    // The raw client sends hand-built bytes, so the processor is checked against the wire format
    // itself and not against the generated client, which could share a mistake with it.
    RawClient raw(kPort);
    ASSERT_TRUE(
        raw.send(wire::frame(wire::header("notify", wire::kCall, 7) + wire::stringField(1, "p") +
                             wire::stringField(2, "t") + wire::stringField(3, "d") +
                             wire::stringField(4, "y") + wire::kStop)));
    // The reply repeats sequence id 7 from the call. A void method has no result field, so only
    // the stop byte follows the header.
    EXPECT_EQ(raw.readFrame(), wire::header("notify", wire::kReply, 7) + wire::kStop);
}

TEST_F(MessagingServiceTest, StringCallIsAnsweredWithFieldZero) {
    RawClient raw(kPort);
    ASSERT_TRUE(raw.send(wire::frame(wire::header("serialNumber", wire::kCall, 3) + wire::kStop)));
    // A return value travels as field 0 of the result structure; declared arguments are numbered
    // from 1.
    EXPECT_EQ(raw.readFrame(), wire::header("serialNumber", wire::kReply, 3) +
                                   wire::stringField(0, "SN 42") + wire::kStop);
}

TEST_F(MessagingServiceTest, UnknownMethodGetsAnExceptionAndTheConnectionStaysOpen) {
    RawClient raw(kPort);
    // The processor has to read past the arguments of a method it does not know, otherwise the
    // next call on this connection would start in the wrong place. The second call below checks
    // that.
    ASSERT_TRUE(raw.send(wire::frame(wire::header("ping", wire::kCall, 4) + wire::kStop)));
    EXPECT_EQ(raw.readFrame(),
              wire::header("ping", wire::kException, 4) +
                  wire::applicationException("Invalid method name: 'ping'",
                                             TApplicationException::UNKNOWN_METHOD));
    ASSERT_TRUE(raw.send(wire::frame(wire::header("deviceID", wire::kCall, 5) + wire::kStop)));
    EXPECT_EQ(raw.readFrame(), wire::header("deviceID", wire::kReply, 5) +
                                   wire::stringField(0, std::string("dev\0id", 6)) + wire::kStop);
}

TEST(MessagingClientTest, NotifyCallCarriesFourStringFieldsInOrder) {
    BufferedClient buffered;
    // Only the sending half is called, because no reply is waiting in the buffer. The expected
    // frame has sequence id 0 and the arguments as fields 1 to 4.
    buffered.client.send_notify("P", "T", "D", "Y");
    EXPECT_EQ(buffered.written(),
              wire::frame(wire::header("notify", wire::kCall, 0) + wire::stringField(1, "P") +
                          wire::stringField(2, "T") + wire::stringField(3, "D") +
                          wire::stringField(4, "Y") + wire::kStop));
}

TEST(MessagingClientTest, StringCallsSendAnEmptyArgumentStructure) {
    for (const char* name : {"identifyDevice", "serialNumber", "deviceID"}) {
        // A new client for each name keeps the buffer down to one frame, so the comparison covers
        // exactly one call.
        BufferedClient buffered;
        const std::string method = name;
        if (method == "identifyDevice") buffered.client.send_identifyDevice();
        if (method == "serialNumber") buffered.client.send_serialNumber();
        if (method == "deviceID") buffered.client.send_deviceID();
        EXPECT_EQ(buffered.written(), wire::frame(wire::header(name, wire::kCall, 0) + wire::kStop))
            << name;
    }
}

TEST(MessagingClientTest, ReplyWithoutSuccessRaisesMissingResult) {
    struct Case {
        const char* method;
        // A pointer to the receiving half lets one loop test all three methods without sending a
        // call first.
        void (MessagingServiceClient::*receive)(std::string&);
        const char* text;
    } cases[] = {
        {"identifyDevice", &MessagingServiceClient::recv_identifyDevice,
         "identifyDevice failed: unknown result"},
        {"serialNumber", &MessagingServiceClient::recv_serialNumber,
         "serialNumber failed: unknown result"},
        {"deviceID", &MessagingServiceClient::recv_deviceID, "deviceID failed: unknown result"},
    };
    for (const Case& c : cases) {
        // A field 0 of the wrong type is skipped, so it is missing too.
        BufferedClient buffered(wire::header(c.method, wire::kReply, 0) + wire::i32Field(0, 1) +
                                wire::kStop);
        std::string result = "before";
        try {
            (buffered.client.*c.receive)(result);
            // This records the failure without leaving the test, so the remaining methods are
            // still tried.
            ADD_FAILURE() << c.method << " returned";
        } catch (const TApplicationException& e) {
            EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT) << c.method;
            EXPECT_STREQ(e.what(), c.text) << c.method;
        }
    }
}

TEST(MessagingClientTest, NotifyReplyIsAcceptedWhateverFieldsItCarries) {
    // The reply has sequence id 9 although this client has sent nothing, and two fields that a
    // void result does not define. The client skips the fields and does not compare the id.
    BufferedClient buffered(wire::header("notify", wire::kReply, 9) + wire::stringField(0, "x") +
                            wire::i32Field(3, 5) + wire::kStop);
    EXPECT_NO_THROW(buffered.client.recv_notify());
}

TEST(MessagingClientTest, ExceptionReplyIsRaisedWithItsTypeAndText) {
    // The message type in the header decides what is read next: for an exception the client reads
    // type and text and throws them, and does not look for a result.
    BufferedClient buffered(wire::header("notify", wire::kException, 0) +
                            wire::applicationException("not now", 6));
    try {
        buffered.client.recv_notify();
        FAIL() << "recv_notify returned";
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), 6);
        EXPECT_STREQ(e.what(), "not now");
    }
}

// Counts the handlers it lends and takes back.
class CountingFactory : public quelmo::mqtt::MessagingServiceIfFactory {
public:
    quelmo::mqtt::MessagingServiceIf* getHandler(const apache::thrift::TConnectionInfo&) override {
        ++lent;
        // The caller only borrows the handler; it has to come back through releaseHandler, which
        // deletes it.
        return new DeviceHandler;
    }
    void releaseHandler(quelmo::mqtt::MessagingServiceIf* handler) override {
        ++released;
        delete handler;
    }
    int lent = 0;
    int released = 0;
};

TEST(MessagingProcessorFactoryTest, EachProcessorBorrowsAHandlerAndHandsItBack) {
    auto handlers = std::make_shared<CountingFactory>();
    quelmo::mqtt::MessagingServiceProcessorFactory factory(handlers);
    // Each processor gets a handler of its own when it is made, so two processors mean two loans
    // and no returns yet.
    auto first = factory.getProcessor(apache::thrift::TConnectionInfo{});
    auto second = factory.getProcessor(apache::thrift::TConnectionInfo{});
    EXPECT_EQ(handlers->lent, 2);
    EXPECT_EQ(handlers->released, 0);

    // The processor answers with its borrowed handler.
    const std::string call = wire::header("serialNumber", wire::kCall, 1) + wire::kStop;
    auto in = std::make_shared<TMemoryBuffer>();
    // These protocols work directly on memory buffers with no framed transport between, so neither
    // the call nor the expected reply has a frame length in front.
    in->write(reinterpret_cast<const uint8_t*>(call.data()), static_cast<uint32_t>(call.size()));
    auto out = std::make_shared<TMemoryBuffer>();
    EXPECT_TRUE(first->process(std::make_shared<TBinaryProtocol>(in, 0, 0, false, true),
                               std::make_shared<TBinaryProtocol>(out, 0, 0, false, true), nullptr));
    EXPECT_EQ(out->getBufferAsString(), wire::header("serialNumber", wire::kReply, 1) +
                                            wire::stringField(0, "SN 42") + wire::kStop);

    // Dropping the only reference destroys the processor, which hands back its handler at that
    // moment. The count rises by one for each, so neither processor releases the other's handler.
    first.reset();
    EXPECT_EQ(handlers->released, 1);
    second.reset();
    EXPECT_EQ(handlers->released, 2);
}

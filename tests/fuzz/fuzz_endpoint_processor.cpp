// The endpoint's processor (DataCenterProcessor over DataCenterSDKHandler, with the endpoint's
// protocol settings) on arbitrary call messages, read from memory as the server reads one frame.
// Whatever the bytes, it answers, refuses or throws a Thrift or standard exception, as the
// server expects, and never crashes, hangs or allocates what a message merely announces.
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenterSDKHandler.h>
#include <qlrouter/IThriftNotifier.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

class Echo : public IThriftNotifier {
public:
    std::string onRequest(const std::string& request) override { return "echo:" + request; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The handler's diagnostic lines would drown the fuzzer's own output (on stderr).
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using apache::thrift::protocol::TBinaryProtocol;
    using apache::thrift::transport::TMemoryBuffer;
    static Echo echo;
    static auto processor = std::make_shared<datacenter::DataCenterProcessor>(
        std::make_shared<DataCenterSDKHandler>(&echo, nullptr));

    auto in =
        std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
    auto out = std::make_shared<TMemoryBuffer>();
    auto input = std::make_shared<TBinaryProtocol>(in, router::kMaxMessageBytes,
                                                   router::kMaxMessageBytes, false, true);
    auto output = std::make_shared<TBinaryProtocol>(out, router::kMaxMessageBytes,
                                                    router::kMaxMessageBytes, false, true);
    try {
        // As the server does: calls one after the other until one fails or the frame is read.
        for (int calls = 0; calls < 16 && in->available_read() > 0; ++calls) {
            if (!processor->process(input, output, nullptr)) break;
            // An answered call wrote a whole message.
            if (out->available_read() == 0) __builtin_trap();
            out->resetBuffer();
        }
    } catch (const apache::thrift::TException&) {
    } catch (const std::exception&) {
    }
    return 0;
}

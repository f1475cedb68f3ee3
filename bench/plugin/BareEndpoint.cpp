// The footprint baseline: a bare Thrift non-blocking server for the same service with the SDK
// endpoint's configuration and a handler that does nothing, except that a notification starts
// a detached thread that waits (the least a thread per notification costs), and the request
// "arenas" answers with the count of the process's malloc arenas.
// Usage: qlrouter_bench_bare PORT
#include <qlrouter/DataCenter.h>
#include <thrift/concurrency/ThreadFactory.h>
#include <thrift/concurrency/ThreadManager.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TNonblockingServer.h>
#include <thrift/transport/TNonblockingServerSocket.h>

#include <cstdlib>
#include <thread>

#include "bench/plugin/Arenas.h"
#include "bench/plugin/Gate.h"

namespace {

Gate gate;

class Handler : public datacenter::DataCenterIf {
public:
    void request(std::string& result, const std::string& parameter) override {
        if (parameter == "release") gate.release();
        if (parameter == "arenas") result = std::to_string(mallocArenas());
    }
    void notify(std::string&, int32_t, const std::string& parameter) override {
        std::thread([text = parameter] { gate.hold(); }).detach();
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace apache::thrift;
    if (argc != 2) return 2;
    auto workers = concurrency::ThreadManager::newSimpleThreadManager(3, 0);
    workers->threadFactory(std::make_shared<concurrency::ThreadFactory>());
    workers->start();
    server::TNonblockingServer server(
        std::make_shared<datacenter::DataCenterProcessor>(std::make_shared<Handler>()),
        std::make_shared<protocol::TBinaryProtocolFactory>(0, 0, false, true),
        std::make_shared<transport::TNonblockingServerSocket>("127.0.0.1", std::atoi(argv[1])),
        workers);
    server.serve();
    return 0;
}

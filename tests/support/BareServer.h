#pragma once

#include <qlrouter/DataCenter.h>
#include <thrift/TProcessor.h>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apache::thrift::server {
class TNonblockingServer;
}
namespace apache::thrift::concurrency {
class ThreadManager;
}

namespace testing_support {

// A plain Thrift non-blocking server for a generated processor on 127.0.0.1, configured as the
// plug-in endpoint is (framed, binary non-strict reading and strict writing, 3 workers).
// start() returns once the port is bound; stop() joins everything. For wire tests of the stubs.
class BareServer {
public:
    explicit BareServer(std::shared_ptr<apache::thrift::TProcessor> processor, int port = 10000);
    // `datacenter::DataCenter` served by `handler`.
    explicit BareServer(std::shared_ptr<datacenter::DataCenterIf> handler, int port = 10000);
    ~BareServer();

    void start();
    void stop();
    apache::thrift::TProcessor& processor() { return *processor_; }

private:
    std::shared_ptr<apache::thrift::TProcessor> processor_;
    int port_;
    std::shared_ptr<apache::thrift::concurrency::ThreadManager> threadManager_;
    std::shared_ptr<apache::thrift::server::TNonblockingServer> server_;
    std::promise<std::exception_ptr> bound_;
    std::thread thread_;
};

// Records the names a processor reports to its event handler.
class NameRecorder : public apache::thrift::TProcessorEventHandler {
public:
    void* getContext(const char* name, void*) override {
        std::lock_guard<std::mutex> lock(mutex);
        names.emplace_back(name);
        return nullptr;
    }
    std::mutex mutex;
    std::vector<std::string> names;
};

}  // namespace testing_support

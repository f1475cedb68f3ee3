#pragma once

#include <qlrouter/DataCenter.h>

#include <exception>
#include <future>
#include <memory>
#include <thread>

namespace apache::thrift::server {
class TNonblockingServer;
}
namespace apache::thrift::concurrency {
class ThreadManager;
}

namespace testing_support {

// A plain Thrift non-blocking server for `datacenter::DataCenter` on 127.0.0.1, configured as
// the plug-in endpoint is (framed, binary non-strict reading and strict writing, 3 workers).
// start() returns once the port is bound; stop() joins everything. For wire tests of the stubs.
class BareServer {
public:
    explicit BareServer(std::shared_ptr<datacenter::DataCenterIf> handler, int port = 10000);
    ~BareServer();

    void start();
    void stop();
    datacenter::DataCenterProcessor& processor() { return *processor_; }

private:
    std::shared_ptr<datacenter::DataCenterProcessor> processor_;
    int port_;
    std::shared_ptr<apache::thrift::concurrency::ThreadManager> threadManager_;
    std::shared_ptr<apache::thrift::server::TNonblockingServer> server_;
    std::promise<std::exception_ptr> bound_;
    std::thread thread_;
};

}  // namespace testing_support

/*
 * Sets up the surroundings the benchmarks run in: canned router services on loopback, and three
 * Thrift endpoints inside this same process. The router half writes the manifest and then starts
 * the services with their replies already registered. The endpoint half starts the SDK's own
 * server and two bare ones, and returns only once each port takes a connection. Notifications to
 * either bare server end in the one object target() returns, which is also what the SDK gets as
 * its plugin. The running services, servers and threads sit in file-level globals, which the stop
 * functions empty.
 */
#include "bench/support/Environment.h"

#include <qlrouter/Constants.h>
#include <qlrouter/DataCenter.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/detail/Output.h>
#include <thrift/concurrency/ThreadFactory.h>
#include <thrift/concurrency/ThreadManager.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TNonblockingServer.h>
#include <thrift/transport/TNonblockingServerSocket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/support/CannedService.h"
#include "bench/support/Frames.h"

namespace bench {

namespace {

using apache::thrift::concurrency::ThreadFactory;
using apache::thrift::concurrency::ThreadManager;
using apache::thrift::server::TNonblockingServer;

// A completed connect is the proof. The probe closes its connection without sending a byte, so the
// server sees a client that comes and goes.
bool accepting(uint16_t port) {
    const int fd = connectTo(loopback(port));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Up to 1000 probes with 5 ms between them, so about five seconds of sleep before it throws.
void waitAccepting(uint16_t port) {
    for (int i = 0; i < 1000; ++i) {
        if (accepting(port)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("nothing accepts on port " + std::to_string(port));
}

class BareHandler : public datacenter::DataCenterIf {
public:
    // The result stays untouched, so the reply carries an empty string.
    void request(std::string&, const std::string&) override {}
    // The target runs inline: the least a server can do to deliver a notification.
    void notify(std::string&, int32_t type, const std::string& text) override {
        target().onFileNotify(text, static_cast<PluginNotifyType>(type));
    }
};

// The SDK handler's two lines around an empty answer, the same bytes through the same writer.
class BareLinesHandler : public BareHandler {
public:
    void request(std::string& result, const std::string& parameter) override {
        router::detail::writeLine({"SDK input json is: ", parameter});
        router::detail::writeLine({"SDK output is: ", result});
    }
};

// A bare server with the SDK endpoint's configuration, serving on a thread of its own.
class BareServer {
public:
    BareServer(std::shared_ptr<datacenter::DataCenterIf> handler, uint16_t port) {
        // Three workers; 0 sets no limit on the tasks that wait for one.
        workers_ = ThreadManager::newSimpleThreadManager(3, 0);
        workers_->threadFactory(std::make_shared<ThreadFactory>());
        workers_->start();
        server_ = std::make_shared<TNonblockingServer>(
            std::make_shared<datacenter::DataCenterProcessor>(std::move(handler)),
            std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>(0, 0, false, true),
            std::make_shared<apache::thrift::transport::TNonblockingServerSocket>("127.0.0.1",
                                                                                  port),
            workers_);
        // Bound on the serving thread before serve(), so that stop() cannot be lost.
        std::promise<void> bound;
        // The lambda holds `bound` by reference to the constructor's stack, which is why the
        // constructor waits on its future before going on.
        loop_ = std::thread([this, &bound] {
            server_->registerEvents(nullptr);
            bound.set_value();
            server_->serve();
        });
        bound.get_future().wait();
        waitAccepting(port);
    }
    // stop() makes serve() return, which lets the join end. The workers stop last, when no loop is
    // left to hand them tasks.
    ~BareServer() {
        server_->stop();
        loop_.join();
        workers_->stop();
    }

private:
    std::shared_ptr<ThreadManager> workers_;
    std::shared_ptr<TNonblockingServer> server_;
    std::thread loop_;
};

// `sdkDone` turns true when startThrift() has returned; stopEndpoints() polls it to know that the
// join will not block.
struct Endpoints {
    std::thread sdk;
    std::atomic<bool> sdkDone{false};
    std::unique_ptr<BareServer> bare, bareLines;
};

std::unique_ptr<CannedService> gPluginCenter, gDataCenter;
// A std::thread destroyed while joinable terminates the process, so stopEndpoints() must run
// before static destruction.
Endpoints gEndpoints;

}  // namespace

// Task 7, for example, has 7340032 bytes downloaded (7 * 1048576) and status 2 (1 << (7 % 6)). The
// product is an int, so `tasks` must not exceed 2048. Zero tasks give an empty list.
std::string downloadListReply(int tasks) {
    std::string text = "{ \"code\": 0, \"list\": [ ";
    for (int i = 0; i < tasks; ++i) {
        if (i) text += ", ";
        text += "{ \"id\": \"task-" + std::to_string(i) +
                "\", \"fileTotalSize\": 104857600, \"fileDownloadedSize\": " +
                std::to_string(i * 1048576) +
                ", \"downloadStatus\": " + std::to_string(1 << (i % 6)) + ", \"name\": \"file-" +
                std::to_string(i) + ".iso\" }";
    }
    return text + " ] }";
}

Target& target() {
    static Target instance;
    return instance;
}

void startRouter() {
    // The temporary stream closes at the end of this statement, so the manifest is on disk before
    // a service starts.
    std::ofstream(router::kManifestPath)
        << "plugin_id = \"bench.plugin\";\nsdk_token = \"bench-token\";\n"
           "name = \"Bench\";\ncontrol_url = \"http://127.0.0.1:8080/\";\n";
    gPluginCenter = std::make_unique<CannedService>(router::kPluginCenterPort, "{\"code\":0}");
    // The needle is matched as plain text, so the space after the colon counts: a request written
    // without it gets the default reply.
    gPluginCenter->answer("\"api\": 614", "{\"code\":0,\"isValid\":true}");
    gDataCenter = std::make_unique<CannedService>(router::kDataCenterPort, "{\"code\":0}");
    gDataCenter->answer("\"api\": 503", downloadListReply(100));
    gPluginCenter->start();
    gDataCenter->start();
}

void stopRouter() {
    gDataCenter.reset();
    gPluginCenter.reset();
}

void startEndpoints() {
    // Registered before the server thread exists, so no call can arrive without a target.
    router::Plugin::sGetInstance()->registPlugin(&target());
    gEndpoints.sdk = std::thread([] {
        router::Plugin::sGetInstance()->startThrift();
        gEndpoints.sdkDone = true;
    });
    waitAccepting(kSdkEndpointPort);
    gEndpoints.bare =
        std::make_unique<BareServer>(std::make_shared<BareHandler>(), kBareEndpointPort);
    gEndpoints.bareLines =
        std::make_unique<BareServer>(std::make_shared<BareLinesHandler>(), kBareLinesEndpointPort);
}

void stopEndpoints() {
    if (gEndpoints.sdk.joinable()) {
        // The stop is repeated every 2 ms until the thread reports its end, so a stop that comes
        // too early to take effect does not leave the join hanging.
        while (!gEndpoints.sdkDone) {
            router::Plugin::sGetInstance()->stopThrift();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        gEndpoints.sdk.join();
    }
    gEndpoints.bare.reset();
    gEndpoints.bareLines.reset();
}

}  // namespace bench

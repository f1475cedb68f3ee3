#include "runtime/Endpoint.h"

#include <event2/event.h>
#include <fcntl.h>
#include <pthread.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenterSDKHandler.h>
#include <qlrouter/detail/Output.h>
#include <thrift/concurrency/ThreadManager.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TNonblockingServer.h>
#include <unistd.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "runtime/ConnectionTable.h"
#include "runtime/EndpointSocket.h"
#include "runtime/NotificationPool.h"
#include "runtime/WorkerThreads.h"

namespace router::detail {
namespace {

using apache::thrift::concurrency::ThreadManager;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TNonblockingServer;

// Each attempt's event loop, made here so that the endpoint's own events share it with Thrift's.
struct EventBaseFree {
    void operator()(event_base* base) const { event_base_free(base); }
};
using EventBase = std::unique_ptr<event_base, EventBaseFree>;

// One running endpoint, from the start of its attempt loop to its end.
struct Loop {
    explicit Loop(EndpointOwner owner) : owner(owner) {}
    const EndpointOwner owner;
    TNonblockingServer* server = nullptr;  // set while its loop may run
    bool stopRequested = false;
    bool awaited = false;  // the process's end waits for this loop to park
    bool parked = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    std::list<Loop*> loops;
};

// Never destroyed: parked loops still hold it while the process exits.
Registry& gRegistry = *new Registry;

Registry& registry() { return gRegistry; }

// A forked child has none of the parent's loops: stopping their copies would stop the parent's
// servers through the descriptors the two share. The lock around fork keeps the copy consistent;
// the condition is made anew, not destroyed, as the parent's waiters are not in the child.
// Registered when the library is loaded, so that no fork runs the handlers while they are added.
[[maybe_unused]] const bool gForkHandled =
    ::pthread_atfork([] { gRegistry.mutex.lock(); }, [] { gRegistry.mutex.unlock(); },
                     [] {
                         gRegistry.loops.clear();
                         gRegistry.ending = false;
                         new (&gRegistry.changed) std::condition_variable;
                         gRegistry.mutex.unlock();
                     }) == 0;

// Keeps a loop in the registry's list for as long as it lives.
class ListedLoop {
public:
    explicit ListedLoop(Loop& loop) : loop_(loop) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().loops.push_back(&loop_);
    }
    ~ListedLoop() {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().loops.remove(&loop_);
    }
    ListedLoop(const ListedLoop&) = delete;
    ListedLoop& operator=(const ListedLoop&) = delete;

private:
    Loop& loop_;
};

// The process is ending: stop taking calls, let the running ones finish, then hold this thread
// so it never returns into the app while exit handlers run.
[[noreturn]] void park(std::unique_lock<std::mutex>& lock, Loop& loop, ThreadManager& workers) {
    lock.unlock();
    workers.stop();
    lock.lock();
    loop.parked = true;
    registry().changed.notify_all();
    lock.unlock();
    for (;;) ::pause();
}

// Binds (throwing when the port cannot be opened) and runs the loop until it is stopped.
void serve(TNonblockingServer& server, event_base* base, Loop& loop, ThreadManager& workers) {
    Registry& shared = registry();
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        if (shared.ending) park(lock, loop, workers);
        if (loop.stopRequested) return;
    }
    // Binding on the serving thread before serve() creates the loop's wake-up pipe, so a stop()
    // from now on cannot be lost.
    server.registerEvents(base);
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        if (shared.ending) park(lock, loop, workers);
        if (loop.stopRequested) return;
        loop.server = &server;
    }
    try {
        server.serve();
    } catch (...) {
        std::unique_lock<std::mutex> lock(shared.mutex);
        loop.server = nullptr;
        if (shared.ending) park(lock, loop, workers);
        throw;
    }
    std::unique_lock<std::mutex> lock(shared.mutex);
    loop.server = nullptr;
    if (shared.ending) park(lock, loop, workers);
}

}  // namespace

bool runEndpoint(const EndpointSettings& settings) {
    Loop loop(settings.owner);
    ListedLoop listed(loop);
    for (int port = kEndpointFirstPort;; ++port) {
        if (port > kEndpointLastPort) {
            detail::writeLine("server run failed no free port from " +
                              std::to_string(kEndpointFirstPort) + " to " +
                              std::to_string(kEndpointLastPort));
            return false;
        }
        auto handler = std::make_shared<DataCenterSDKHandler>(
            settings.notifier, settings.action ? settings.action() : nullptr);
        auto processor = std::make_shared<datacenter::DataCenterProcessor>(handler);
        // Strings and containers no longer than a frame, non-strict reading, strict writing.
        auto protocols = std::make_shared<TBinaryProtocolFactory>(kMaxMessageBytes,
                                                                  kMaxMessageBytes, false, true);
        std::shared_ptr<ThreadManager> workers =
            ThreadManager::newSimpleThreadManager(kEndpointWorkers, 0);
        // Detached, with the creator's scheduling policy and priority and a stack of their own.
        workers->threadFactory(std::make_shared<WorkerThreadFactory>());
        workers->start();

        // The workers stop before the server goes: their calls refer to its connections. The
        // server goes before the table and the event base that its connections use.
        ConnectionTable connections;
        EventBase base;
        std::shared_ptr<TNonblockingServer> server;
        try {
            base.reset(event_base_new());
            if (!base) throw std::runtime_error("Could not create the event loop");
            server = std::make_shared<TNonblockingServer>(
                processor, protocols,
                std::make_shared<EndpointSocket>(port, base.get(), connections), workers);
            server->setMaxFrameSize(kMaxMessageBytes);
            // A connection gives back a buffer larger than Thrift's idle size after every call,
            // not every 512th: what it no longer holds is no longer counted against the budget.
            server->setResizeBufferEveryN(1);
            detail::writeLine("server run port is " + std::to_string(port));
            if (settings.announce(std::to_string(port))) {
                serve(*server, base.get(), loop, *workers);
            } else {
                const std::string refusal = "server run failed,set port failed ";
                if (settings.refusalEndsLine) {
                    detail::writeLine(refusal);
                } else {
                    detail::writeText(refusal);
                }
            }
        } catch (const std::exception& e) {
            detail::writeLine(std::string("server run failed ") + e.what());
            workers->stop();
            server.reset();
            continue;
        }
        detail::writeLine("server run suc " + std::to_string(port));
        workers->stop();
        server.reset();
        return true;
    }
}

bool stopEndpoints(EndpointOwner owner) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    bool found = false;
    for (Loop* loop : registry().loops) {
        if (loop->owner != owner) continue;
        found = true;
        loop->stopRequested = true;
        if (loop->server) loop->server->stop();
    }
    return found;
}

void quiesceForExit(std::chrono::milliseconds grace) {
    Registry& shared = registry();
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.ending = true;
    for (Loop* loop : shared.loops) {
        if (!loop->server) continue;
        loop->awaited = true;
        loop->server->stop();
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    shared.changed.wait_until(lock, deadline, [&shared] {
        for (const Loop* loop : shared.loops) {
            if (loop->awaited && !loop->parked) return false;
        }
        return true;
    });
    lock.unlock();
    // Notifications queued by calls that ran until now still get their turn, within the grace.
    drainNotifications(deadline);
}

}  // namespace router::detail

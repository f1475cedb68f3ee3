/*
 * Runs a Thrift server on a background thread and hands bind failures back to the caller. start()
 * creates the worker pool and the server, then waits on bound_ until the serving thread has bound
 * the port or failed. A non-null server_ marks a server that stop() still has to shut down.
 */
#include "tests/support/BareServer.h"

#include <thrift/concurrency/ThreadFactory.h>
#include <thrift/concurrency/ThreadManager.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TNonblockingServer.h>
#include <thrift/transport/TNonblockingServerSocket.h>

namespace testing_support {

using apache::thrift::concurrency::ThreadFactory;
using apache::thrift::concurrency::ThreadManager;

BareServer::BareServer(std::shared_ptr<apache::thrift::TProcessor> processor, int port)
    : processor_(std::move(processor)), port_(port) {}

BareServer::BareServer(std::shared_ptr<datacenter::DataCenterIf> handler, int port)
    : BareServer(std::make_shared<datacenter::DataCenterProcessor>(std::move(handler)), port) {}

BareServer::~BareServer() { stop(); }

void BareServer::start() {
    threadManager_ = ThreadManager::newSimpleThreadManager(3, 0);
    threadManager_->threadFactory(std::make_shared<ThreadFactory>());
    threadManager_->start();
    server_ = std::make_shared<apache::thrift::server::TNonblockingServer>(
        processor_,
        std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>(0, 0, false, true),
        std::make_shared<apache::thrift::transport::TNonblockingServerSocket>("127.0.0.1", port_),
        threadManager_);
    // Binding on the serving thread before serve() makes a later stop() reliable.
    thread_ = std::thread([this] {
        try {
            server_->registerEvents(nullptr);
        } catch (...) {
            // Passes the exception to the thread waiting in start(); escaping from a std::thread,
            // it would terminate the process.
            bound_.set_value(std::current_exception());
            return;
        }
        bound_.set_value(nullptr);
        server_->serve();
    });
    if (std::exception_ptr error = bound_.get_future().get()) {
        thread_.join();
        threadManager_->stop();
        // With server_ null, the destructor's stop() returns early and does not join thread_
        // again.
        server_.reset();
        std::rethrow_exception(error);
    }
}

void BareServer::stop() {
    if (!server_) return;
    // serve() must return before the join can finish; the workers stop after the loop that feeds
    // them.
    server_->stop();
    thread_.join();
    threadManager_->stop();
    server_.reset();
}

}  // namespace testing_support

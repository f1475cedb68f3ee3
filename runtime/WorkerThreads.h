#pragma once

#include <thrift/concurrency/ThreadFactory.h>

#include <memory>

namespace router::detail {

// The endpoint's worker threads: detached, with kEndpointWorkerStackBytes of stack. Thrift's own
// factory makes std::threads, whose stack is whatever the C library gives by default.
class WorkerThreadFactory : public apache::thrift::concurrency::ThreadFactory {
public:
    std::shared_ptr<apache::thrift::concurrency::Thread> newThread(
        std::shared_ptr<apache::thrift::concurrency::Runnable> runnable) const override;
};

}  // namespace router::detail

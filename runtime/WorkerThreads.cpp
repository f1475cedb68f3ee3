#include "runtime/WorkerThreads.h"

#include <qlrouter/Constants.h>

#include "runtime/Threads.h"

namespace router::detail {
namespace {

using apache::thrift::concurrency::Runnable;
using apache::thrift::concurrency::Thread;

// A Thread whose start() makes the thread itself. What Thrift reads of a Thread other than its
// runnable is its id, and the thread manager only looks ids up to refuse a worker's own wait on
// a full task queue, which the endpoint's unbounded queue never has; so the id std::thread would
// have given is not needed.
class WorkerThread : public Thread {
public:
    explicit WorkerThread(std::shared_ptr<Runnable> runnable) : Thread(true, std::move(runnable)) {}

    void start() override {
        if (getState() != uninitialized) return;
        setState(starting);
        std::shared_ptr<Thread> self = shared_from_this();
        startDetachedThread(kEndpointWorkerStackBytes, [self] { threadMain(self); });
    }
};

}  // namespace

std::shared_ptr<Thread> WorkerThreadFactory::newThread(std::shared_ptr<Runnable> runnable) const {
    auto thread = std::make_shared<WorkerThread>(runnable);
    runnable->thread(thread);
    return thread;
}

}  // namespace router::detail

/*
 * Runs a caller's function on a detached pthread with a chosen stack size, passing the function
 * over as a heap object that runBody takes back and frees.
 */
#include "runtime/Threads.h"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace router::detail {
namespace {

void* runBody(void* body) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace

void startDetachedThread(size_t stackBytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    // pthread_create returns its error instead of setting errno. Until it succeeds `owned` keeps
    // the body, so the throw below frees it.
    const int error = ::pthread_create(&thread, &attributes, &runBody, owned.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category());
    owned.release();  // the thread owns it now
}

}  // namespace router::detail

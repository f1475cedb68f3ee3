#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class IPluginAction;

namespace router::detail {

// One notification for the app: the relay that delivers it, with its arguments.
struct Notification {
    void (*relay)(const std::string& text, int32_t type, IPluginAction* target);
    std::string text;
    int32_t type;
    IPluginAction* target;
};

// Queues a notification for the notification threads, which take them in arrival order: at most
// kNotificationThreads run at once, each thread with a stack of kNotificationStackBytes, and a
// thread that finds nothing to do for kNotificationIdleMs ends. False once the process is ending
// (the notification is dropped without a word). Throws, and drops the notification, when the
// queue is at one of its bounds (std::runtime_error) or when no thread runs and none can be
// started (std::system_error).
bool queueNotification(Notification notification);

// For the process's end: takes no more notifications and waits until the queued ones have run,
// or until `deadline`; from then on the threads start none.
void drainNotifications(std::chrono::steady_clock::time_point deadline);

}  // namespace router::detail

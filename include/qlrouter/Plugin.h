#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

class IPluginAction;

namespace router {

// The process-wide plug-in object. Defined by subsystem: runtime/Plugin.cpp (instance,
// registration, endpoint), runtime/Announcement.cpp (setPort, setPid), tools/Push.cpp (sendPush);
// show_handler in runtime/Termination.cpp.
class QLROUTER_API Plugin {
public:
    virtual ~Plugin() = default;

    // Push.
    // Sends a push message with `title` and `description` for this plug-in (request 646), named
    // by the manifest's "plugin_id", "name" and "control_url". The reply is dropped: always 0.
    int32_t sendPush(const std::string& title, const std::string& description);
    // --- Registration, service endpoint and announcement ---
    // The object they are called on plays no part; the state is process-wide.

    // The process's one instance, created on the first call (safe against concurrent first
    // calls) and destroyed at exit.
    static Plugin* sGetInstance();

    // Makes `action` the registered callback object (replacing any earlier one; not owned) and
    // installs the SIGTERM handler. On SIGTERM a library thread writes "get SIGTERM ", calls the
    // registered object's onTerminate once, stops the endpoint and ends the process with
    // status 0.
    void registPlugin(IPluginAction* action);

    // Runs the service endpoint on 127.0.0.1 from port 10000 up on the calling thread, and
    // returns only when its loop ends (true), or at once when no object is registered (false).
    // Also false when every port up to 65535 failed.
    bool startThrift();
    // Ends the loop of startThrift (in this process) from any thread; startThrift then returns
    // true. False when no startThrift endpoint was running.
    bool stopThrift();

    // Request 608 to PluginCenter with the manifest's plug-in id: the port ("type" 0) or the
    // process id ("type" 1). True unless PluginCenter answers a nonzero "code". setPid writes
    // "pid is <pid>. result is <reply>"; setPid() announces getpid().
    bool setPort(const std::string& port);
    bool setPid(const std::string& pid);
    bool setPid();

private:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
};

// The termination steps of registPlugin for signal 15 (SIGTERM): they do not return. Any other
// number returns at once with no effect. The installed signal handler only wakes the library
// thread that runs these steps; the steps run once per process.
QLROUTER_API void show_handler(int signal);

}  // namespace router

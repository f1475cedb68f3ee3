#pragma once

#include <chrono>
#include <string>

namespace sim::cli {

// What came back from one call into the plug-in's endpoint.
struct PluginAnswer {
    bool ok = false;
    std::string reply;     // the plug-in's text when ok
    std::string error;     // what went wrong otherwise
    bool refused = false;  // nothing listened on the port (worth retrying while it starts)
    std::chrono::microseconds elapsed{0};
};

// One framed, binary `request` or `notify` call to the plug-in on 127.0.0.1:port, as the
// router's services make it. Never throws.
PluginAnswer callPluginRequest(int port, const std::string& parameter,
                               std::chrono::milliseconds timeout);
PluginAnswer callPluginNotify(int port, int type, const std::string& parameter,
                              std::chrono::milliseconds timeout);

}  // namespace sim::cli

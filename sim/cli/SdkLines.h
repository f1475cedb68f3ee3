#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace sim::cli {

// Who wrote a line of the plug-in's output: the app itself, the SDK (its trace lines) or the
// Thrift library.
enum class LineOrigin { App, Sdk, Thrift };

// "app", "sdk" or "thrift": how the log labels a line of each.
const char* originName(LineOrigin origin);

struct LineKind {
    LineOrigin origin = LineOrigin::App;
    size_t fixed = 0;  // how many leading bytes are the SDK's own text (values may follow)
};

// Tells the SDK's and Thrift's lines among the plug-in's output by their exact texts: the lines
// the SDK writes as they stand or followed by values, Thrift's lines, and the lines the SDK
// writes whole on a call of the router's (the text of a notification it relays, the request and
// reply of a capability check it reports as failed), which the simulator announces before the
// plug-in can write them. Thread-safe.
class SdkLines {
public:
    // A notify of `type` with `text` is about to reach the plug-in.
    void notifying(int type, const std::string& text);
    // PluginCenter is about to answer a capability check (request 614) with `reply` ("" when a
    // fault sends none).
    void capabilityChecked(const std::string& request, const std::string& reply);
    // Whose the line is; an announced line counts once.
    LineKind classify(const std::string& line);

private:
    void expect(const std::string& text);

    std::mutex mutex_;
    std::deque<std::string> expected_;  // announced lines not seen yet, the oldest first
};

}  // namespace sim::cli

#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sim/cli/SdkLines.h"

namespace sim::cli {

// One exchange between the plug-in and the simulated router, in either direction.
struct Exchange {
    bool fromApp = true;  // true: the plug-in called the router; false: the router called it
    std::string peer;     // "PluginCenter", "DataCenter", "web" or "plug-in"
    std::string method;   // "request", "notify", or the HTTP method
    int api = -1;         // the "api" number, -1 when the request has none
    int type = -1;        // notify's type, -1 for other calls
    std::string name;     // what the call is, for a reader ("checkCapability", "GET /path")
    std::string request;  // request text (HTTP: the path and query)
    std::string reply;    // reply text, empty when none came
    std::string outcome;  // "ok", the fault injected, or what went wrong
    std::chrono::microseconds elapsed{0};
};

// The live log (readable lines on a stream) and the journal (one JSON object per line in a
// file, rotated to FILE.1 when it would pass its size bound, so it never holds more than about
// twice the bound on disk). Neither shows the value of a JSON member named "token" in an
// exchange or a line of the plug-in's, nor a secret given (the manifest's token) in the
// plug-in's lines, nor a value hidden everywhere in either; everything else reads as it came.
// The SDK's and Thrift's lines reach the live log only when verbose. Thread-safe.
class EventLog {
public:
    struct Options {
        bool live = true;
        FILE* out = stdout;
        std::string journalPath;              // empty: no journal
        uint64_t journalMaxBytes = 8u << 20;  // per generation
        size_t liveTextLimit = 600;           // longer texts are cut in the live log only
        bool verbose = false;                 // the SDK's and Thrift's lines in the live log too
    };

    explicit EventLog(Options options);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void addSecret(const std::string& secret);
    // A secret that the exchanges hide too, in any spelling (a value a scenario took from a
    // token member, which may go to the plug-in in any member).
    void hideEverywhere(const std::string& secret);
    void exchange(const Exchange& exchange);
    // A loud line from the router model (refusals, things not emulated).
    void note(const std::string& text);
    // One line the plug-in wrote, and whose it is.
    void app(const std::string& line, LineKind kind = {});
    // The simulator's own account of what it does.
    void info(const std::string& text);
    // Seconds since the log was made.
    double now() const;
    // A line of the plug-in's as the log shows it.
    std::string shownAppLine(const std::string& line, LineKind kind = {}) const;

private:
    void writeLive(const std::string& line);
    void writeJournal(const std::string& line);
    std::string stamp() const;

    const Options options_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::vector<std::string> secrets_;
    std::vector<std::string> hiddenEverywhere_;
    FILE* journal_ = nullptr;
    uint64_t journalBytes_ = 0;
};

}  // namespace sim::cli

/*
 * Writes what happens in a session twice: as short stamped lines on a live stream, and as one JSON
 * object per line in a journal file that is rotated by size. Router calls, the model's notes, the
 * plug-in's own output and the simulator's messages each have an entry method, which takes the
 * mutex and then calls writeLive and writeJournal; those two rely on it being held. Known secrets
 * are kept in two lists: one applies to the plug-in's output, the other to the recorded calls.
 * Notes and simulator messages are written without that step.
 */
#include "sim/cli/EventLog.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "sim/cli/Redaction.h"
#include "sim/model/ModelJson.h"

namespace sim::cli {
namespace {

using sim::model::JsonPtr;

json_object* jsonText(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// Line breaks become spaces before the cut, and the dots come on top of the limit, which counts
// bytes: "ab", a line break and "cdef" with limit 4 give "ab c...".
std::string oneLine(std::string text, size_t limit) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

}  // namespace

// An empty path means no journal; a path that cannot be opened throws.
EventLog::EventLog(Options options) : options_(std::move(options)) {
    if (!options_.journalPath.empty()) {
        journal_ = std::fopen(options_.journalPath.c_str(), "a");
        if (journal_ == nullptr) {
            throw std::runtime_error("cannot write the journal " + options_.journalPath);
        }
        // The file is opened for appending, so what earlier runs left in it must count towards the
        // rotation limit.
        struct stat status {};
        if (::fstat(fileno(journal_), &status) == 0) {
            journalBytes_ = static_cast<uint64_t>(status.st_size);
        }
    }
}

EventLog::~EventLog() {
    if (journal_ != nullptr) std::fclose(journal_);
}

// Hides the text in the plug-in's output lines only; recorded calls still show it.
void EventLog::addSecret(const std::string& secret) {
    if (secret.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    secrets_.push_back(secret);
}

// Joins both lists, because shownAppLine reads only the first and exchange only the second.
void EventLog::hideEverywhere(const std::string& secret) {
    if (secret.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    secrets_.push_back(secret);
    hiddenEverywhere_.push_back(secret);
}

// Locks mutex_ itself, so a caller must not hold it.
std::string EventLog::shownAppLine(const std::string& line, LineKind kind) const {
    // JSON as the whole line, or after the SDK's own words ("SDK input json is: " ...).
    std::string shown = withoutTokenMembers(line);
    // The second try runs only when the first changed nothing. With `fixed` at 19, the length of
    // "SDK input json is: ", those bytes stay and the rest is read as JSON. The upper bound leaves
    // at least one byte to read.
    if (shown == line && kind.fixed > 0 && kind.fixed < line.size()) {
        shown = line.substr(0, kind.fixed) + withoutTokenMembers(line.substr(kind.fixed));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& secret : secrets_) shown = withoutSecret(shown, secret);
    return shown;
}

// The steady clock keeps the times from jumping when the system's time is set.
double EventLog::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string EventLog::stamp() const {
    char buffer[32];
    // Padded to eight characters so that the lines align: 12.5 gives "[  12.500] ".
    std::snprintf(buffer, sizeof buffer, "[%8.3f] ", now());
    return buffer;
}

void EventLog::writeLive(const std::string& line) {
    if (!options_.live) return;
    std::fputs(line.c_str(), options_.out);
    std::fputc('\n', options_.out);
    std::fflush(options_.out);
}

void EventLog::writeJournal(const std::string& line) {
    if (journal_ == nullptr) return;
    uint64_t size = line.size() + 1;
    // With a limit of 100 and 90 bytes written, a line of 9 characters plus its line break still
    // fits, and one of 10 rotates first. An empty journal is never rotated, so a line longer than
    // the limit still gets written.
    if (journalBytes_ > 0 && journalBytes_ + size > options_.journalMaxBytes) {
        // Rotation: the current generation becomes FILE.1, replacing the one before.
        std::fclose(journal_);
        std::string old = options_.journalPath + ".1";
        std::rename(options_.journalPath.c_str(), old.c_str());
        journal_ = std::fopen(options_.journalPath.c_str(), "w");
        journalBytes_ = 0;
        // Without a new file the journal stays off: later calls return at the top, and the
        // destructor has nothing to close.
        if (journal_ == nullptr) return;
    }
    std::fputs(line.c_str(), journal_);
    std::fputc('\n', journal_);
    std::fflush(journal_);
    journalBytes_ += size;
}

// Called once the call is over, so both live lines and the journal entry bear the time of logging,
// not of sending. The live lines are shortened; the journal gets the full texts.
void EventLog::exchange(const Exchange& exchange) {
    std::string request = withoutTokenMembers(exchange.request);
    std::string reply = withoutTokenMembers(exchange.reply);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& secret : hiddenEverywhere_) {
        request = withoutSecret(request, secret);
        reply = withoutSecret(reply, secret);
    }
    // The count is in microseconds: 1500 is shown as 1.5 ms.
    double ms = static_cast<double>(exchange.elapsed.count()) / 1000.0;

    std::string what = exchange.peer + " " + exchange.method;
    // A negative type or api means the call has none; it is left out here and in the journal.
    if (exchange.type >= 0) what += " " + std::to_string(exchange.type);
    if (exchange.api >= 0) what += " " + std::to_string(exchange.api);
    if (!exchange.name.empty()) what += " " + exchange.name;
    const char* out = exchange.fromApp ? "app -> " : "router -> app: ";
    const char* back = exchange.fromApp ? "app <- " : "router <- app: ";
    writeLive(stamp() + out + what + "  " + oneLine(request, options_.liveTextLimit));
    char timing[48];
    std::snprintf(timing, sizeof timing, "  (%.1f ms)", ms);
    std::string answer = exchange.outcome == "ok" ? oneLine(reply, options_.liveTextLimit)
                                                  : "[" + exchange.outcome + "] " +
                                                        oneLine(reply, options_.liveTextLimit);
    writeLive(stamp() + back + what + "  " + answer + timing);

    // Skips building the JSON when there is nowhere to write it.
    if (journal_ == nullptr) return;
    JsonPtr line(json_object_new_object());
    json_object_object_add(line.get(), "t", json_object_new_double(now()));
    json_object_object_add(line.get(), "kind", jsonText("exchange"));
    json_object_object_add(line.get(), "dir",
                           jsonText(exchange.fromApp ? "app>router" : "router>app"));
    json_object_object_add(line.get(), "peer", jsonText(exchange.peer));
    json_object_object_add(line.get(), "method", jsonText(exchange.method));
    if (exchange.api >= 0)
        json_object_object_add(line.get(), "api", json_object_new_int(exchange.api));
    if (exchange.type >= 0) {
        json_object_object_add(line.get(), "type", json_object_new_int(exchange.type));
    }
    json_object_object_add(line.get(), "name", jsonText(exchange.name));
    json_object_object_add(line.get(), "request", jsonText(request));
    json_object_object_add(line.get(), "reply", jsonText(reply));
    json_object_object_add(line.get(), "outcome", jsonText(exchange.outcome));
    json_object_object_add(line.get(), "ms", json_object_new_double(ms));
    writeJournal(json_object_to_json_string_ext(line.get(), JSON_C_TO_STRING_PLAIN));
}

namespace {
// `origin` names who wrote a line of the plug-in's other than the app ("sdk", "thrift").
std::string journalLine(double t, const char* kind, const std::string& text,
                        const char* origin = nullptr) {
    JsonPtr line(json_object_new_object());
    json_object_object_add(line.get(), "t", json_object_new_double(t));
    json_object_object_add(line.get(), "kind", jsonText(kind));
    // A line without "origin" is the app's own.
    if (origin != nullptr) json_object_object_add(line.get(), "origin", jsonText(origin));
    json_object_object_add(line.get(), "text", jsonText(text));
    return json_object_to_json_string_ext(line.get(), JSON_C_TO_STRING_PLAIN);
}
}  // namespace

void EventLog::note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refusals and what the model does not emulate stand out; its other notes read plainly. They
    // are the model's own words, which never hold the token: they read as they are.
    std::string lower = text;
    // The cast matters: tolower is undefined for the negative values a plain char can have. Only
    // this copy is lowered, so the note is written in its own case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool loud = lower.find("not emulated") != std::string::npos ||
                lower.find("refused") != std::string::npos;
    writeLive(stamp() + (loud ? "!!! router: " : "router: ") +
              oneLine(text, options_.liveTextLimit));
    writeJournal(journalLine(now(), "note", text));
}

void EventLog::app(const std::string& line, LineKind kind) {
    // Must come before the lock, since shownAppLine takes the same mutex and it is not recursive.
    std::string shown = shownAppLine(line, kind);
    std::lock_guard<std::mutex> lock(mutex_);
    const bool own = kind.origin == LineOrigin::App;
    // Lines from other origins show live only when verbose, but they reach the journal either way.
    if (own || options_.verbose) writeLive(stamp() + originName(kind.origin) + "| " + shown);
    writeJournal(journalLine(now(), "app", shown, own ? nullptr : originName(kind.origin)));
}

// The text goes out whole and unaltered, so it is up to the caller what it contains.
void EventLog::info(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeLive(stamp() + "sim: " + text);
    writeJournal(journalLine(now(), "sim", text));
}

}  // namespace sim::cli

#include "sim/cli/EventLog.h"

#include <qlrouter/detail/Json.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sim::cli {
namespace {

using router::detail::JsonPtr;

json_object* jsonText(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

std::string oneLine(std::string text, size_t limit) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

}  // namespace

EventLog::EventLog(Options options) : options_(std::move(options)) {
    if (!options_.journalPath.empty()) {
        journal_ = std::fopen(options_.journalPath.c_str(), "a");
        if (journal_ == nullptr) {
            throw std::runtime_error("cannot write the journal " + options_.journalPath);
        }
        struct stat status {};
        if (::fstat(fileno(journal_), &status) == 0) {
            journalBytes_ = static_cast<uint64_t>(status.st_size);
        }
    }
}

EventLog::~EventLog() {
    if (journal_ != nullptr) std::fclose(journal_);
}

void EventLog::addSecret(const std::string& secret) {
    if (secret.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    secrets_.push_back(secret);
}

std::string EventLog::redact(std::string text) const {
    for (const std::string& secret : secrets_) {
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 7)) {
            text.replace(at, secret.size(), "<token>");
        }
    }
    return text;
}

double EventLog::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string EventLog::stamp() const {
    char buffer[32];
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
    if (journalBytes_ > 0 && journalBytes_ + size > options_.journalMaxBytes) {
        // Rotation: the current generation becomes FILE.1, replacing the one before.
        std::fclose(journal_);
        std::string old = options_.journalPath + ".1";
        std::rename(options_.journalPath.c_str(), old.c_str());
        journal_ = std::fopen(options_.journalPath.c_str(), "w");
        journalBytes_ = 0;
        if (journal_ == nullptr) return;
    }
    std::fputs(line.c_str(), journal_);
    std::fputc('\n', journal_);
    std::fflush(journal_);
    journalBytes_ += size;
}

void EventLog::exchange(const Exchange& exchange) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string request = redact(exchange.request);
    std::string reply = redact(exchange.reply);
    double ms = static_cast<double>(exchange.elapsed.count()) / 1000.0;

    std::string what = exchange.peer + " " + exchange.method;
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
std::string journalLine(double t, const char* kind, const std::string& text) {
    JsonPtr line(json_object_new_object());
    json_object_object_add(line.get(), "t", json_object_new_double(t));
    json_object_object_add(line.get(), "kind", jsonText(kind));
    json_object_object_add(line.get(), "text", jsonText(text));
    return json_object_to_json_string_ext(line.get(), JSON_C_TO_STRING_PLAIN);
}
}  // namespace

void EventLog::note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string clean = redact(text);
    // Refusals and what the model does not emulate stand out; its other notes read plainly.
    std::string lower = clean;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool loud = lower.find("not emulated") != std::string::npos ||
                lower.find("refused") != std::string::npos;
    writeLive(stamp() + (loud ? "!!! router: " : "router: ") +
              oneLine(clean, options_.liveTextLimit));
    writeJournal(journalLine(now(), "note", clean));
}

void EventLog::app(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string clean = redact(line);
    writeLive(stamp() + "app| " + clean);
    writeJournal(journalLine(now(), "app", clean));
}

void EventLog::info(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string clean = redact(text);
    writeLive(stamp() + "sim: " + clean);
    writeJournal(journalLine(now(), "sim", clean));
}

}  // namespace sim::cli

// The command language of qlrouter-sim: control commands and scenario steps.
#include <qlrouter/detail/Json.h>
#include <sys/wait.h>

#include <cstdio>

#include "sim/cli/ApiNames.h"
#include "sim/cli/JsonSubset.h"
#include "sim/cli/PluginCall.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/Scenario.h"
#include "sim/cli/Session.h"
#include "sim/cli/Text.h"
#include "sim/model/RouterModel.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;
using router::detail::JsonPtr;
using router::detail::parseJson;

json_object* jsonText(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// expect-reply: the last reply, read as JSON, holds the expected value. What it says shows no
// token member's value.
bool expectReply(const std::string& expectedText, const std::string& reply, std::string& output) {
    const std::string shownExpected = withoutTokenMembers(expectedText);
    const std::string shownReply = withoutTokenMembers(reply);
    OwnedJson expected;
    OwnedJson actual;
    std::string problem;
    parseWholeJson(expectedText, expected, problem);
    if (!parseWholeJson(reply, actual, problem)) {
        output = "expected JSON holding " + shownExpected + ", got a reply that is no JSON (" +
                 problem + "): " + (reply.empty() ? "the empty text" : shownReply);
        return false;
    }
    std::string where;
    if (jsonHolds(actual.get(), expected.get(), where)) {
        output = "reply holds " + shownExpected;
        return true;
    }
    output =
        "expected the reply to hold " + shownExpected + ": " + where + "; the reply: " + shownReply;
    return false;
}

}  // namespace

bool Session::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

bool Session::waitForEndpoint(int& port, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
            if (plugin_ == 0 && !restartPending_) return false;
        }
        port = model_->announcedPort();
        if (port > 0) return true;
        if (Clock::now() >= deadline || !sleepFor(std::chrono::milliseconds(50))) return false;
    }
}

bool Session::callEndpoint(bool notify, int type, const std::string& text, std::string& output,
                           CommandContext& context) {
    int port = 0;
    if (!waitForEndpoint(port, kEndpointWait)) {
        std::unique_lock<std::mutex> lock(mutex_);
        output = plugin_ == 0 ? endReport(lock) : "the plug-in announced no endpoint within 10 s";
        return false;
    }
    auto deadline = Clock::now() + kEndpointWait;
    if (notify) sdkLines_.notifying(type, text);
    PluginAnswer answer;
    for (;;) {
        answer = notify ? callPluginNotify(port, type, text, kCallTimeout)
                        : callPluginRequest(port, text, kCallTimeout);
        if (answer.ok || !answer.refused || Clock::now() >= deadline) break;
        // The endpoint is not up yet (a restart, or between announcing and serving).
        if (!sleepFor(std::chrono::milliseconds(100)) || !waitForEndpoint(port, kEndpointWait))
            break;
    }
    Exchange exchange;
    exchange.fromApp = false;
    exchange.peer = "plug-in:" + std::to_string(port);
    exchange.method = notify ? "notify" : "request";
    if (notify) {
        exchange.type = type;
        exchange.name = notifyName(type);
    } else {
        JsonPtr request = parseJson(text);
        json_object* api = router::detail::member(request.get(), "api");
        if (json_object_is_type(api, json_type_int)) exchange.api = json_object_get_int(api);
        exchange.name = "onRequest";
    }
    exchange.request = text;
    exchange.reply = answer.reply;
    exchange.outcome = answer.ok ? "ok" : "error: " + answer.error;
    exchange.elapsed = answer.elapsed;
    log_->exchange(exchange);
    if (!answer.ok) {
        output = "call to the plug-in on port " + std::to_string(port) + " failed: " + answer.error;
        return false;
    }
    context.lastReply = answer.reply;  // what later steps compare: the bytes as they came
    output = answer.reply;
    return true;
}

bool Session::setFault(const std::vector<std::string>& args, std::string& output) {
    FaultCommand spec;
    if (!parseFault(args, spec, output)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (spec.action == FaultCommand::Action::ClearAll) {
        faults_.clear();
        output = "every fault cleared";
    } else if (spec.action == FaultCommand::Action::Clear) {
        faults_.erase(spec.api);
        output = "api " + args[0] + ": fault cleared";
    } else {
        faults_[spec.api] = spec;
        output = "api " + args[0] + ":";
        for (size_t i = 1; i < args.size(); ++i) output += " " + args[i];
    }
    return true;
}

bool Session::setState(const std::string& path, const std::string& json, std::string& output) {
    JsonPtr state = parseJson(model_->exportState());
    if (!json_object_is_type(state.get(), json_type_object)) {
        output = "the router state is no JSON object";
        return false;
    }
    json_object* value = json_tokener_parse(json.c_str());
    if (value == nullptr && json != "null") value = jsonText(json);  // a bare word is a text
    json_object* at = state.get();
    std::string rest = path;
    for (;;) {
        size_t dot = rest.find('.');
        std::string key = rest.substr(0, dot);
        if (key.empty()) {
            json_object_put(value);
            output = "bad state path '" + path + "'";
            return false;
        }
        if (dot == std::string::npos) {
            json_object_object_add(at, key.c_str(), value);  // takes `value`
            break;
        }
        json_object* next = router::detail::member(at, key.c_str());
        if (!json_object_is_type(next, json_type_object)) {
            next = json_object_new_object();
            json_object_object_add(at, key.c_str(), next);
        }
        at = next;
        rest = rest.substr(dot + 1);
    }
    model_->importState(json_object_to_json_string_ext(state.get(), JSON_C_TO_STRING_PLAIN));
    output = path + " = " + (json.empty() ? "\"\"" : json);
    return true;
}

bool Session::execute(const std::string& line, std::string& output, CommandContext& context) {
    std::string rest;
    std::string verb = firstWord(line, rest);
    std::vector<std::string> args = words(rest);
    // Control commands and scenario steps take the same arguments; stop is a command only.
    if (verb == "stop") {
        requestStop(0);
        output = "stopping";
        return true;
    }
    if (verb == "calls") return listCalls(rest, output);
    output = stepProblem(line);
    if (!output.empty()) return false;

    if (verb == "request") return callEndpoint(false, 0, rest, output, context);
    if (verb == "notify") {
        std::string text;
        int type = 0;
        parseInt(firstWord(rest, text), type);
        return callEndpoint(true, type, text, output, context);
    }
    if (verb == "expect-reply") return expectReply(rest, context.lastReply, output);
    if (verb == "expect" || verb == "expect-not") {
        bool found = context.lastReply.find(rest) != std::string::npos;
        bool ok = verb == "expect" ? found : !found;
        output = ok ? "reply " + std::string(found ? "holds " : "lacks ") + rest
                    : std::string(found ? "unexpected " : "expected ") + rest +
                          " in the reply, got " +
                          (context.lastReply.empty() ? "the empty text"
                                                     : withoutTokenMembers(context.lastReply));
        return ok;
    }
    if (verb == "expect-call") return expectCall(rest, output, context);
    if (verb == "expect-log") return expectLog(rest, output, context);
    if (verb == "capture") return context.variables.capture(rest, context.lastReply, output);
    if (verb == "expect-exit") {
        int code = 0;
        std::chrono::milliseconds wait = kExpectWait + kTermGrace;
        parseInt(args[0], code);
        if (args.size() > 1) parseDuration(args[1], wait);
        // The process started last: after a restart, not the one the restart ended.
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t current = spawns_;
        bool ended = changed_.wait_for(lock, wait, [&] {
            return stopping_ || endedStart_ >= current;
        }) && endedStart_ >= current;
        if (!ended) {
            output = "the plug-in did not end within " + std::to_string(wait.count()) + " ms";
            return false;
        }
        bool ok = exitCode(lastStatus_) == code;
        output = ok ? "the plug-in " + statusText(lastStatus_)
                    : "expected exit status " + args[0] + ", but the plug-in " +
                          statusText(lastStatus_) + " (exit status " +
                          std::to_string(exitCode(lastStatus_)) + ")";
        return ok;
    }
    if (verb == "wait") {
        std::chrono::milliseconds duration{0};
        parseDuration(args[0], duration);
        if (!sleepFor(duration)) {
            output = "stopped while waiting";
            return false;
        }
        return true;
    }
    if (verb == "fault") return setFault(args, output);
    if (verb == "reset") {
        model_->reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            faults_.clear();
        }
        // The model's reset rewrites the plug-in's key/value store to the config's start too.
        output = "router state (the plug-in's key/value store included) and faults reset";
        log_->info(output);
        return true;
    }
    if (verb == "export") {
        model_->exportStateTo(rest);
        output = "router state exported to " + rest;
        return true;
    }
    if (verb == "load") {
        model_->importState(readWhole(rest));
        output = "router state loaded from " + rest;
        log_->info(output);
        return true;
    }
    if (verb == "set") {
        std::string json;
        std::string path = firstWord(rest, json);
        return setState(path, json, output);
    }
    if (verb == "term" || verb == "restart") {
        bool restart = verb == "restart";
        uint64_t spawns;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (plugin_ == 0 && !restart) {
                output = "the plug-in is not running";
                return false;
            }
            spawns = spawns_;
        }
        log_->info(restart ? "restarting the plug-in" : "SIGTERM to the plug-in");
        terminatePlugin(restart);
        if (!restart) {
            output = "SIGTERM sent";
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        bool started = changed_.wait_for(lock, kTermGrace + kExpectWait, [&] {
            return stopping_ || spawns_ > spawns;
        }) && spawns_ > spawns;
        output = started ? "plug-in restarted: pid " + std::to_string(plugin_)
                         : "the plug-in was not restarted";
        return started;
    }
    if (verb == "status") {
        JsonPtr status(json_object_new_object());
        std::lock_guard<std::mutex> lock(mutex_);
        json_object_object_add(status.get(), "pid", json_object_new_int(plugin_));
        json_object_object_add(status.get(), "running", json_object_new_boolean(plugin_ != 0));
        json_object_object_add(status.get(), "announcedPort",
                               json_object_new_int(model_->announcedPort()));
        json_object_object_add(status.get(), "announcedPid",
                               json_object_new_int(model_->announcedPid()));
        json_object_object_add(status.get(), "starts",
                               json_object_new_int64(static_cast<int64_t>(spawns_)));
        output = json_object_to_json_string_ext(status.get(), JSON_C_TO_STRING_PLAIN);
        return true;
    }
    if (verb == "log") {
        log_->info(rest);
        return true;
    }
    output = "unknown command '" + verb + "'";
    return false;
}

}  // namespace sim::cli

// The command language of qlrouter-sim: control commands and scenario steps.
#include <qlrouter/detail/Json.h>
#include <sys/wait.h>

#include <cstdio>

#include "sim/cli/ApiNames.h"
#include "sim/cli/PluginCall.h"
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
        std::lock_guard<std::mutex> lock(mutex_);
        output = plugin_ == 0 ? "the plug-in is not running (" + statusText(lastStatus_) + ")"
                              : "the plug-in announced no endpoint within 10 s";
        return false;
    }
    auto deadline = Clock::now() + kEndpointWait;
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
    context.lastReply = answer.reply;
    output = answer.reply;
    return true;
}

bool Session::setFault(const std::vector<std::string>& args, std::string& output) {
    if (args.size() == 1 && args[0] == "clear") {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
        output = "every fault cleared";
        return true;
    }
    int api = 0;
    if (args.size() < 2 || !parseInt(args[0], api)) {
        output =
            "usage: fault API refuse|never|garbage|midreply|noresult|exception [TEXT]|"
            "delay DURATION|code N|clear";
        return false;
    }
    const std::string& kind = args[1];
    Fault fault;
    if (kind == "clear") {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.erase(api);
        output = "api " + args[0] + ": fault cleared";
        return true;
    } else if (kind == "refuse") {
        fault.kind = sim::Fault::CloseWithoutReply;
    } else if (kind == "never") {
        fault.kind = sim::Fault::NeverAnswer;
    } else if (kind == "garbage") {
        fault.kind = sim::Fault::GarbageFrame;
    } else if (kind == "midreply") {
        fault.kind = sim::Fault::CloseMidReply;
        fault.text = "{\"code\":0}";
    } else if (kind == "noresult") {
        fault.kind = sim::Fault::MissingResult;
    } else if (kind == "exception") {
        fault.kind = sim::Fault::ThriftException;
        fault.text = "injected fault";
        if (args.size() > 2) {
            fault.text.clear();
            for (size_t i = 2; i < args.size(); ++i) fault.text += (i > 2 ? " " : "") + args[i];
        }
    } else if (kind == "delay" && args.size() == 3 && parseDuration(args[2], fault.delay)) {
    } else if (kind == "code" && args.size() == 3) {
        int code = 0;
        if (!parseInt(args[2], code)) {
            output = "code needs an integer";
            return false;
        }
        fault.code = true;
        fault.text = "{\"code\":" + std::to_string(code) + "}";
    } else {
        output = "unknown fault '" + kind + "'";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_[api] = fault;
    }
    std::string rest;
    for (size_t i = 1; i < args.size(); ++i) rest += " " + args[i];
    output = "api " + args[0] + ":" + rest;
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

    if (verb == "request") {
        if (rest.empty()) {
            output = "usage: request JSON";
            return false;
        }
        return callEndpoint(false, 0, rest, output, context);
    }
    if (verb == "notify") {
        std::string text;
        std::string typeWord = firstWord(rest, text);
        int type = 0;
        if (!parseInt(typeWord, type)) {
            output = "usage: notify TYPE [TEXT]";
            return false;
        }
        return callEndpoint(true, type, text, output, context);
    }
    if (verb == "expect" || verb == "expect-not") {
        bool found = context.lastReply.find(rest) != std::string::npos;
        bool ok = verb == "expect" ? found : !found;
        output = ok ? "reply " + std::string(found ? "holds " : "lacks ") + rest
                    : std::string(found ? "unexpected " : "expected ") + rest +
                          " in the reply, got " +
                          (context.lastReply.empty() ? "the empty text" : context.lastReply);
        return ok;
    }
    if (verb == "expect-call") {
        int api = 0;
        std::chrono::milliseconds wait = kExpectWait;
        if (args.empty() || !parseInt(args[0], api) ||
            (args.size() > 1 && !parseDuration(args[1], wait))) {
            output = "usage: expect-call API [DURATION]";
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = context.callsSeen[api];
        bool came = changed_.wait_for(lock, wait, [&] {
            return stopping_ || callCounts_[api] > seen;
        }) && callCounts_[api] > seen;
        if (!came) {
            output = "the plug-in made no call with api " + args[0] + " within " +
                     std::to_string(wait.count()) + " ms";
            return false;
        }
        output =
            "api " + args[0] + " called " + std::to_string(callCounts_[api] - seen) + " time(s)";
        context.callsSeen[api] = callCounts_[api];
        return true;
    }
    if (verb == "expect-exit") {
        int code = 0;
        std::chrono::milliseconds wait = kExpectWait + kTermGrace;
        if (args.empty() || !parseInt(args[0], code) ||
            (args.size() > 1 && !parseDuration(args[1], wait))) {
            output = "usage: expect-exit CODE [DURATION]";
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = context.exitsSeen;
        bool ended = changed_.wait_for(lock, wait, [&] { return stopping_ || exits_ > seen; }) &&
                     exits_ > seen;
        if (!ended) {
            output = "the plug-in did not end within " + std::to_string(wait.count()) + " ms";
            return false;
        }
        context.exitsSeen = exits_;
        output = "the plug-in " + statusText(lastStatus_);
        return exitCode(lastStatus_) == code;
    }
    if (verb == "wait") {
        std::chrono::milliseconds duration;
        if (args.size() != 1 || !parseDuration(args[0], duration)) {
            output = "usage: wait DURATION (250ms, 2s)";
            return false;
        }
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
        if (rest.empty()) {
            output = "usage: export FILE";
            return false;
        }
        model_->exportStateTo(rest);
        output = "router state exported to " + rest;
        return true;
    }
    if (verb == "load") {
        if (rest.empty()) {
            output = "usage: load FILE";
            return false;
        }
        model_->importState(readWhole(rest));
        output = "router state loaded from " + rest;
        log_->info(output);
        return true;
    }
    if (verb == "set") {
        std::string json;
        std::string path = firstWord(rest, json);
        if (path.empty()) {
            output = "usage: set PATH JSON";
            return false;
        }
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
    if (verb == "stop") {
        requestStop(0);
        output = "stopping";
        return true;
    }
    output = "unknown command '" + verb + "'";
    return false;
}

}  // namespace sim::cli

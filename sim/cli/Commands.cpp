// The command language of qlrouter-sim: control commands and scenario steps.
#include <sys/wait.h>

#include <cstdio>

#include "sim/cli/ApiNames.h"
#include "sim/cli/JsonSubset.h"
#include "sim/cli/PluginCall.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/Scenario.h"
#include "sim/cli/Session.h"
#include "sim/cli/Text.h"
#include "sim/model/ModelJson.h"
#include "sim/model/RouterModel.h"

namespace sim::cli {
namespace {

using Clock = std::chrono::steady_clock;
using sim::model::JsonPtr;
using sim::model::member;
using sim::model::parseLenient;

// The length goes along with the bytes, so a text with a zero byte inside is kept whole. The
// caller owns the new object until a container takes it.
json_object* jsonText(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// expect-reply: the last reply, read as JSON, holds the expected value. What it says shows no
// token member's value.
bool replyHolds(const std::string& expectedText, const std::string& reply, std::string& output) {
    // These two copies serve the messages only. The comparison parses the texts as given, so
    // hiding a member never changes the verdict.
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

// The number carries its own text, so the printed JSON shows it just as secondsText writes it, not
// with json-c's default digits.
json_object* secondsJson(double seconds) {
    return json_object_new_double_s(seconds, secondsText(seconds).c_str());
}

// The supervisor's account of the process: its restarts, since when the one started last runs,
// and how the one that ended last ended.
void describeProcess(const Supervisor::Snapshot& process, double now, json_object* status) {
    // The first start is no restart: 3 starts give 2 restarts. The guard keeps 0 starts at 0,
    // where the unsigned subtraction would wrap to a huge number.
    const uint64_t restarts = process.starts > 0 ? process.starts - 1 : 0;
    json_object_object_add(status, "restarts",
                           json_object_new_int64(static_cast<int64_t>(restarts)));
    // A null pointer becomes a JSON null, so the keys are there in every state. After the process
    // has ended, startedAt keeps its last value while uptime turns null, because the pid is 0.
    json_object_object_add(status, "startedAt",
                           process.starts > 0 ? secondsJson(process.startedAt) : nullptr);
    json_object_object_add(status, "uptime",
                           process.pid != 0 ? secondsJson(now - process.startedAt) : nullptr);
    json_object* lastExit = nullptr;
    // The stored value is a raw wait status, which is why it goes through exitCode and the W
    // macros. "signal" appears only when a signal ended the process; before any end, lastExit is
    // null.
    if (process.lastStatus) {
        const int wait = *process.lastStatus;
        lastExit = json_object_new_object();
        json_object_object_add(lastExit, "status", json_object_new_int(exitCode(wait)));
        if (WIFSIGNALED(wait)) {
            json_object_object_add(lastExit, "signal", json_object_new_int(WTERMSIG(wait)));
        }
        json_object_object_add(lastExit, "text", jsonText(statusText(wait)));
        json_object_object_add(lastExit, "at", secondsJson(process.endedAt));
    }
    json_object_object_add(status, "lastExit", lastExit);
}

}  // namespace

// True when the whole duration passed, false as soon as the session is stopping, at once if it
// already was. Other notifications on changed_ don't cut the sleep short, as the predicate is
// tested again. The caller must not hold mutex_, which is locked here.
bool Session::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

// Polls about every 50 ms until the model knows a port above 0. The first look comes before the
// deadline test, so even a zero timeout finds a port already announced. Gives up early when the
// session stops or the supervisor is gone.
bool Session::waitForEndpoint(int& port, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            // The inner block releases the mutex before sleepFor locks it again; holding it across
            // the loop would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
        }
        if (supervisor_->gone()) return false;
        port = model_->announcedPort();
        if (port > 0) return true;
        if (Clock::now() >= deadline || !sleepFor(std::chrono::milliseconds(50))) return false;
    }
}

// Sends one notify or request to the plug-in, logs it and hands back the reply. `type` matters
// only for a notify. On failure `output` holds the reason and lastReply keeps the reply of the
// last call that succeeded.
bool Session::callEndpoint(bool notify, int type, const std::string& text, std::string& output,
                           CommandContext& context) {
    int port = 0;
    if (!waitForEndpoint(port, kEndpointWait)) {
        output = supervisor_->snapshot().pid == 0 ? supervisor_->endReport()
                                                  : "the plug-in announced no endpoint within 10 s";
        return false;
    }
    // The retries get a full wait of their own, counted from when the endpoint was found, not from
    // the start of the command.
    auto deadline = Clock::now() + kEndpointWait;
    // Told once, ahead of the first attempt; the retries below repeat the same text and are not
    // told again.
    if (notify) sdkLines_.notifying(type, text);
    PluginAnswer answer;
    // Only a refused connection is tried again. After another failure the plug-in may already have
    // acted on the text, and a second send could deliver it twice. Each retry reads the port
    // afresh, since a restarted plug-in can announce a different one.
    for (;;) {
        answer = notify ? callPluginNotify(port, type, text, kCallTimeout)
                        : callPluginRequest(port, text, kCallTimeout);
        if (answer.ok || !answer.refused || Clock::now() >= deadline) break;
        // The endpoint is not up yet (a restart, or between announcing and serving).
        if (!sleepFor(std::chrono::milliseconds(100)) || !waitForEndpoint(port, kEndpointWait))
            break;
    }
    // One exchange is logged per command, whether it worked or not; after retries it describes the
    // last attempt.
    Exchange exchange;
    exchange.fromApp = false;
    exchange.peer = "plug-in:" + std::to_string(port);
    exchange.method = notify ? "notify" : "request";
    if (notify) {
        exchange.type = type;
        exchange.name = notifyName(type);
    } else {
        // Parsed just to label the log entry with the api. A text that is no JSON, or has no
        // integer "api", has been sent all the same and is logged without one.
        JsonPtr request = parseLenient(text);
        json_object* api = member(request.get(), "api");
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

// Changes one member by exporting the whole state, editing that copy and importing it back. With
// an empty object as the state, path "a.b" and value 1 give {"a":{"b":1}}.
bool Session::writeStateMember(const std::string& path, const std::string& json,
                               std::string& output) {
    JsonPtr state = parseLenient(model_->exportState());
    if (!json_object_is_type(state.get(), json_type_object)) {
        output = "the router state is no JSON object";
        return false;
    }
    // The parser returns a null pointer both for a failure and for the valid literal null, so the
    // literal is told apart by its text. Until it is added to the tree, `value` belongs to this
    // method.
    json_object* value = json_tokener_parse(json.c_str());
    if (value == nullptr && json != "null") value = jsonText(json);  // a bare word is a text
    json_object* at = state.get();
    std::string rest = path;
    for (;;) {
        size_t dot = rest.find('.');
        std::string key = rest.substr(0, dot);
        // Catches an empty path, a leading or trailing dot and two dots in a row. Only the copy
        // may have been changed by then, so the router's state stays as it was.
        if (key.empty()) {
            json_object_put(value);
            output = "bad state path '" + path + "'";
            return false;
        }
        if (dot == std::string::npos) {
            json_object_object_add(at, key.c_str(), value);  // takes `value`
            break;
        }
        json_object* next = member(at, key.c_str());
        // A missing parent is created, and one that is no object is replaced: with "a" at 5,
        // setting "a.b" drops the 5. The parent takes ownership of the new object, so `next` is
        // only borrowed.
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

// Looks the verb up, lets its check judge the arguments, then calls its handler through a member
// pointer. An empty text from the check means no problem, so a handler starts with an empty
// `output`. An exception from a handler passes through to the caller.
bool Session::execute(const std::string& line, std::string& output, CommandContext& context) {
    const VerbLine split = splitVerbLine(line);
    const Verb* verb = findVerb(split.verb);
    if (verb == nullptr) {
        output = "unknown command '" + split.verb + "'";
        return false;
    }
    output = verb->check(*verb, split);
    if (!output.empty()) return false;
    VerbCall call{split, output, context};
    return (this->*verb->handle)(call);
}

bool Session::sendRequest(VerbCall& call) {
    return callEndpoint(false, 0, call.line.rest, call.output, call.context);
}

bool Session::sendNotify(VerbCall& call) {
    std::string text;
    int type = 0;
    // firstWord also fills `text` with what follows the type, so this line must come before the
    // call that sends `text`.
    parseNotifyType(firstWord(call.line.rest, text), type);
    return callEndpoint(true, type, text, call.output, call.context);
}

bool Session::resetState(VerbCall& call) {
    model_->reset();
    clearStubs();
    // The model's reset rewrites the plug-in's key/value store to the config's start too.
    call.output =
        "router state (the plug-in's key/value store included), faults, replies and "
        "latencies reset, every service up";
    log_->info(call.output);
    return true;
}

bool Session::exportState(VerbCall& call) {
    model_->exportStateTo(call.line.rest);
    call.output = "router state exported to " + call.line.rest;
    return true;
}

bool Session::loadState(VerbCall& call) {
    model_->importState(readWhole(call.line.rest));
    call.output = "router state loaded from " + call.line.rest;
    log_->info(call.output);
    return true;
}

bool Session::setState(VerbCall& call) {
    std::string json;
    std::string path = firstWord(call.line.rest, json);
    return writeStateMember(path, json, call.output);
}

// Returns without waiting for the process to end; expectExit is the step that waits.
bool Session::terminatePlugin(VerbCall& call) {
    if (supervisor_->snapshot().pid == 0) {
        call.output = "the plug-in is not running";
        return false;
    }
    log_->info("SIGTERM to the plug-in");
    supervisor_->terminate(false);
    call.output = "SIGTERM sent";
    return true;
}

bool Session::restartPlugin(VerbCall& call) {
    // Read before the termination, so that even a very quick new start counts as later than this
    // number.
    const uint64_t starts = supervisor_->starts();
    log_->info("restarting the plug-in");
    supervisor_->terminate(true);
    // The old process may use up its whole grace period before the new one can start, so both
    // waits are added.
    std::optional<pid_t> pid = supervisor_->waitForStart(starts, kTermGrace + kExpectWait);
    call.output =
        pid ? "plug-in restarted: pid " + std::to_string(*pid) : "the plug-in was not restarted";
    return pid.has_value();
}

// One snapshot serves all the process fields, so they agree with each other. The output must
// remain a single JSON text, because showState pastes it unquoted into its own object.
bool Session::showStatus(VerbCall& call) {
    const Supervisor::Snapshot process = supervisor_->snapshot();
    JsonPtr status(json_object_new_object());
    json_object_object_add(status.get(), "pid", json_object_new_int(process.pid));
    json_object_object_add(status.get(), "running", json_object_new_boolean(process.pid != 0));
    json_object_object_add(status.get(), "announcedPort",
                           json_object_new_int(model_->announcedPort()));
    json_object_object_add(status.get(), "announcedPid",
                           json_object_new_int(model_->announcedPid()));
    json_object_object_add(status.get(), "starts",
                           json_object_new_int64(static_cast<int64_t>(process.starts)));
    // Uptime is this time minus startedAt, so both must count seconds from the same start.
    describeProcess(process, log_->now(), status.get());
    describeStubs(status.get());
    call.output = json_object_to_json_string_ext(status.get(), JSON_C_TO_STRING_PLAIN);
    return true;
}

bool Session::stopSimulator(VerbCall& call) {
    requestStop(0);
    call.output = "stopping";
    return true;
}

bool Session::expectReply(VerbCall& call) {
    return replyHolds(call.line.rest, call.context.lastReply, call.output);
}

// Serves "expect" and its opposite, told apart by the verb. The search is for plain bytes in the
// raw reply, so spacing and member order count, unlike in expectReply, which compares parsed JSON.
bool Session::expectText(VerbCall& call) {
    const std::string& text = call.line.rest;
    const std::string& reply = call.context.lastReply;
    const bool found = reply.find(text) != std::string::npos;
    const bool ok = call.line.verb == "expect" ? found : !found;
    call.output = ok ? "reply " + std::string(found ? "holds " : "lacks ") + text
                     : std::string(found ? "unexpected " : "expected ") + text +
                           " in the reply, got " +
                           (reply.empty() ? "the empty text" : withoutTokenMembers(reply));
    return ok;
}

bool Session::expectExit(VerbCall& call) {
    const std::vector<std::string>& args = call.line.args;
    int code = 0;
    std::chrono::milliseconds wait = kExpectWait + kTermGrace;
    parseInt(args[0], code);
    if (args.size() > 1) parseDuration(args[1], wait);
    // Yields a raw wait status, or nothing when the time runs out; exitCode turns it into the
    // number compared with the first argument.
    std::optional<int> status = supervisor_->waitForEnd(wait);
    if (!status) {
        call.output = "the plug-in did not end within " + std::to_string(wait.count()) + " ms";
        return false;
    }
    const bool ok = exitCode(*status) == code;
    call.output = ok ? "the plug-in " + statusText(*status)
                     : "expected exit status " + args[0] + ", but the plug-in " +
                           statusText(*status) + " (exit status " +
                           std::to_string(exitCode(*status)) + ")";
    return ok;
}

bool Session::waitStep(VerbCall& call) {
    std::chrono::milliseconds duration{0};
    parseDuration(call.line.args[0], duration);
    // A stopping session ends the wait early and makes the step fail.
    if (!sleepFor(duration)) {
        call.output = "stopped while waiting";
        return false;
    }
    return true;
}

bool Session::captureValue(VerbCall& call) {
    return call.context.variables.capture(call.line.rest, call.context.lastReply, call.output);
}

bool Session::logLine(VerbCall& call) {
    log_->info(call.line.rest);
    return true;
}

}  // namespace sim::cli

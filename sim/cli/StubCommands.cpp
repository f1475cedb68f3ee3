// Stubbing the router's answers: fault, reply, service and latency, and what status shows of
// them.
#include "sim/SubstituteRouter.h"
#include "sim/cli/ServiceCommand.h"
#include "sim/cli/Session.h"

namespace sim::cli {
namespace {

// Calls `visit` with the named service, whichever its kind (RouterService or WebApi).
template <typename Visit>
void withService(SubstituteRouter& router, ServiceName name, Visit visit) {
    // The services have different types, so `visit` is a generic callable that is compiled once
    // for each of them.
    switch (name) {
        case ServiceName::PluginCenter:
            return visit(router.pluginCenter);
        case ServiceName::DataCenter:
            return visit(router.dataCenter);
        case ServiceName::Web:
            return visit(router.web);
    }
}

}  // namespace

// The parser writes its problem straight into the output, so a refused command has its message
// there and changes no rule.
bool Session::setStub(VerbCall& call) {
    std::string& output = call.output;
    StubCommand command;
    if (!parseStubCommand(call.line.verb, call.line.rest, command, output)) return false;
    switch (command.action) {
        case StubCommand::Action::ClearAll:
            clearStubs();
            output = "every fault, reply and latency cleared, every service up";
            break;
        case StubCommand::Action::Clear:
            stubs_.clear(command.rule.api);
            output = "api " + std::to_string(command.rule.api) + ": faults and replies cleared";
            break;
        case StubCommand::Action::Set:
            // The text is copied out first, because the next line moves the whole rule into the
            // table.
            output = command.rule.shown;
            stubs_.add(std::move(command.rule));
            break;
    }
    return true;
}

// Applies one change to one service while holding servicesMutex_, and writes and logs the result
// after letting it go. Arguments that do not parse return false with the output left as it was.
bool Session::setService(VerbCall& call) {
    const std::string& verb = call.line.verb;
    std::string& output = call.output;
    ServiceCommand command;
    if (!parseServiceCommand(verb, call.line.args, command)) return false;
    const std::string label = serviceLabel(command.service);
    // start() has to take its port again and may throw when it cannot; the failure is then the
    // command's result instead of ending the caller.
    try {
        std::lock_guard<std::mutex> lock(servicesMutex_);
        withService(*router_, command.service, [&](auto& service) {
            if (verb == "latency") {
                service.setLatency(command.latency);
            } else if (command.up) {
                service.start();  // the same port, the model's state untouched
            } else {
                service.stop();  // connections are refused, as a crashed service's are
            }
        });
    } catch (const std::exception& error) {  // the port was taken meanwhile
        output = label + " cannot listen again: " + error.what();
        return false;
    }
    if (verb == "latency") {
        output = label + ": " +
                 (command.latency.count() > 0
                      ? "every answer " + std::to_string(command.latency.count()) + " ms later"
                      : "latency cleared");
    } else {
        output = label + (command.up ? " up" : " down: its connections are refused");
    }
    log_->info(output);
    return true;
}

// Adds three members to `status`: the rules as lines, the labels of the stopped services, and the
// delays in milliseconds by label. A service without a delay has no entry, so with nothing set all
// three are empty.
void Session::describeStubs(json_object* status) {
    json_object* rules = json_object_new_array();
    // The table takes its own lock and releases it before servicesMutex_ is taken, so the two are
    // not held together here.
    for (const std::string& rule : stubs_.describe()) {
        json_object_array_add(rules, json_object_new_string(rule.c_str()));
    }
    json_object* down = json_object_new_array();
    json_object* latency = json_object_new_object();
    std::lock_guard<std::mutex> lock(servicesMutex_);
    for (ServiceName name : kServiceNames) {
        withService(*router_, name, [&](auto& service) {
            const char* label = serviceLabel(name);
            if (!service.running()) json_object_array_add(down, json_object_new_string(label));
            const int64_t ms = service.latency().count();
            if (ms > 0) json_object_object_add(latency, label, json_object_new_int64(ms));
        });
    }
    // json-c hands each value over to the object it is added to, so whoever releases `status`
    // releases these as well.
    json_object_object_add(status, "stubs", rules);
    json_object_object_add(status, "down", down);
    json_object_object_add(status, "latency", latency);
}

// Rules go first, then delays and stopped services under servicesMutex_. start() is called on
// every service, whether it was down or not, and none of them loses its model state by it.
void Session::clearStubs() {
    stubs_.clear();
    std::lock_guard<std::mutex> lock(servicesMutex_);
    for (ServiceName name : kServiceNames) {
        withService(*router_, name, [](auto& service) {
            service.setLatency(std::chrono::milliseconds(0));
            service.start();
        });
    }
}

}  // namespace sim::cli

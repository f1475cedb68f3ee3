/*
 * Answers request 615 by trying, in order, the emulated scripts, the config's answers and the
 * runner, and refuses the line when none applies. emulated() first splits the whole line and
 * checks its programs, then runs the parts against VpnTool and Proxies, which change as they run.
 * handle() turns the outcome into a record and a reply, and answeredBy tells both which way was
 * taken. runInSandbox() is a runner that a caller may pass in; handle() calls whatever it is
 * given.
 */
#include "sim/model/CommandRelay.h"

#include <qlrouter/Constants.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::model {

namespace {

constexpr size_t kMaxOutput = 1 << 20;

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> list;
    size_t begin = line.find_first_not_of(" \t");
    while (begin != std::string::npos) {
        size_t end = line.find_first_of(" \t", begin);
        list.push_back(line.substr(begin, end == std::string::npos ? end : end - begin));
        // After the last word end is npos, and a search from npos finds nothing, which ends the
        // loop. Quotes mean nothing here: a quoted text with a blank in it becomes two words.
        begin = line.find_first_not_of(" \t", end);
    }
    return list;
}

// Empty parts are kept: "a;" gives "a" and "". emulated() turns down a line with an empty part, so
// a trailing ";" sends it to the config or the shell.
std::vector<std::string> parts(const std::string& line) {
    std::vector<std::string> list;
    size_t begin = 0;
    for (;;) {
        const size_t end = line.find(';', begin);
        list.push_back(line.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) return list;
        begin = end + 1;
    }
}

}  // namespace

void CommandRelay::start(const ModelConfig&) { records_.clear(); }

bool CommandRelay::emulated(const std::string& line, VpnTool& vpn, Proxies& proxies, Notes& notes,
                            CommandAnswer& answer, std::string& answeredBy) const {
    // Only lines made of the scripts the model knows are emulated: decide before changing state.
    std::vector<std::vector<std::string>> commands;
    for (const std::string& part : parts(line)) {
        std::vector<std::string> command = words(part);
        if (command.empty()) return false;
        const std::string& program = command[0];
        if (program != "vpntool" && program != router::kRevProxyScript &&
            program != router::kThirdPartyProxyScript)
            return false;
        commands.push_back(std::move(command));
    }
    std::string results;
    answer = {0, ""};
    for (const std::vector<std::string>& command : commands) {
        CommandAnswer one;
        const bool known = command[0] == "vpntool" ? vpn.run(command, notes, one)
                                                   : proxies.run(command, notes, one);
        // The answers of the earlier parts are dropped from the reply, but what they changed stays
        // changed.
        if (!known) {
            // A later part of an unknown verb: earlier parts already ran, as a shell would do.
            notes.push_back("NOT EMULATED: " + command[0] + " " +
                            (command.size() > 1 ? command[1] : std::string("(no verb)")));
            answer = {-1, "not emulated: " + command[0] + " " +
                              (command.size() > 1 ? command[1] : std::string())};
            answeredBy = "refused";
            return true;
        }
        if (!results.empty() && !one.result.empty()) results += '\n';
        results += one.result;
        // The last code that is not 0 wins: parts that end with 3 and then 0 give 3.
        if (one.code != 0) answer.code = one.code;
        // The record keeps the bare script name: a path ending in "/revproxy.sh" becomes
        // "revproxy". With several parts the last one names the line.
        const size_t slash = command[0].rfind('/');
        std::string name = command[0].substr(slash == std::string::npos ? 0 : slash + 1);
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".sh") == 0)
            name.erase(name.size() - 3);
        answeredBy = name;
    }
    answer.result = results;
    return true;
}

bool CommandRelay::handle(int64_t api, json_object* request, const ModelConfig& config,
                          VpnTool& vpn, Proxies& proxies, const CommandRunner& runner, Notes& notes,
                          std::string& reply) {
    if (api != 615) return false;
    Record record;
    record.pluginId = stringMember(request, "pluginID").value_or("");
    record.command = stringMember(request, "command").value_or("");
    CommandAnswer answer;
    bool refused = false;
    // This must come first: once emulated() returns true, parts may have run, and trying the line
    // elsewhere would run it twice. It also means that a config answer for a fully emulated line
    // is not consulted.
    if (emulated(record.command, vpn, proxies, notes, answer, record.answeredBy)) {
        refused = record.answeredBy == "refused";
    } else if (const CommandAnswer* known = findAnswer(config.commandAnswers, record.command)) {
        answer = *known;
        record.answeredBy = "config";
    } else if (config.runCommands && runner) {
        answer = runner(record.command);
        record.answeredBy = "shell";
        notes.push_back("command run through the shell (commands.run): \"" + record.command +
                        "\" exited with " + std::to_string(answer.code));
    } else {
        refused = true;
        record.answeredBy = "refused";
        answer = {-1, ""};
        notes.push_back("NOT EMULATED: command \"" + record.command +
                        "\" (no commands.answers entry; commands.run is off)");
    }
    // Emulated, config and shell answers keep their own code, even when it is not 0: a command
    // that failed is not a refusal.
    record.code = refused ? -1 : answer.code;
    records_.push_back(record);
    trim(records_, config.recordLimit);

    if (refused) {
        // A refused script verb says which one; any other line is refused whole.
        reply = record.answeredBy == "refused" && !answer.result.empty()
                    ? codeReply(-1, answer.result)
                    : notEmulated("command \"" + record.command + "\"");
        return true;
    }
    JsonPtr object = newObject();
    set(object.get(), "code", answer.code);
    set(object.get(), "result", answer.result);
    reply = compact(object.get());
    return true;
}

CommandAnswer CommandRelay::runInSandbox(const std::string& line) {
    const char* sandbox = std::getenv("QLROUTER_SANDBOX");
    if (!sandbox || std::strcmp(sandbox, "1") != 0) {
        return {-1, "not run: this simulator is not inside its sandbox"};
    }
    const std::string shell = "/bin/sh -c '";
    std::string quoted;
    // The line travels inside single quotes, so each quote in it closes them, adds an escaped
    // quote and opens them again: it's becomes it'\''s. The outer shell of popen then passes the
    // line on unchanged to the inner one.
    for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    FILE* pipe = ::popen((shell + quoted + "' 2>&1").c_str(), "r");
    if (!pipe) return {-1, std::string("not run: ") + std::strerror(errno)};
    std::string output;
    char piece[4096];
    size_t got;
    // Reading goes on after the limit and drops the rest. Stopping early would leave the command
    // blocked on a full pipe, or end it by a signal when the pipe closes.
    while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) {
        if (output.size() < kMaxOutput)
            output.append(piece, std::min(got, kMaxOutput - output.size()));
    }
    const int status = ::pclose(pipe);
    if (status == -1) return {-1, output};
    // A shell ended by a signal is reported the way shells do it: signal 9 gives 137.
    const int64_t code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, output};
}

JsonPtr CommandRelay::save() const {
    JsonPtr list = newArray();
    for (const Record& record : records_) {
        JsonPtr object = newObject();
        set(object.get(), "pluginID", record.pluginId);
        set(object.get(), "command", record.command);
        set(object.get(), "code", record.code);
        set(object.get(), "answeredBy", record.answeredBy);
        push(list.get(), object.release());
    }
    return list;
}

// Replaces the records with the saved ones. Members that are absent get the defaults given here,
// and a state that is not an array leaves no records.
void CommandRelay::load(json_object* state) {
    records_.clear();
    for (size_t i = 0; isArray(state) && i < json_object_array_length(state); ++i) {
        json_object* item = json_object_array_get_idx(state, i);
        const std::string at = "state.commands[" + std::to_string(i) + "]";
        records_.push_back({readString(item, "pluginID", "", at),
                            readString(item, "command", "", at), readInt(item, "code", 0, at),
                            readString(item, "answeredBy", "", at)});
    }
}

}  // namespace sim::model

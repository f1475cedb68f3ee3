/*
 * Turns the words of a fault command into a FaultCommand. The lone word "clear" is tried first,
 * then the API number is read, then the kind: a table covers the kinds without an argument, and
 * exception, delay and code each check their own. On failure the spec may be partly filled, so it
 * is to be used only after a true result.
 */
#include "sim/cli/FaultCommand.h"

#include "sim/cli/Text.h"

namespace sim::cli {

bool parseFault(const std::vector<std::string>& args, FaultCommand& spec, std::string& problem) {
    spec = FaultCommand{};
    if (args.size() == 1 && args[0] == "clear") {
        spec.action = FaultCommand::Action::ClearAll;
        return true;
    }
    const std::string usage =
        "usage: fault API refuse|never|garbage|midreply|noresult|exception [TEXT]|"
        "delay DURATION|code N|clear, or fault clear";
    if (args.size() < 2 || !parseInt(args[0], spec.api)) {
        problem = usage;
        return false;
    }
    const std::string& kind = args[1];
    // Words after the kind. A kind from the table with a word too many, as "7 refuse now", matches
    // no branch and reaches the last message.
    const size_t extra = args.size() - 2;
    struct Plain {
        const char* name;
        sim::Fault kind;
        const char* text;
    };
    static const Plain plain[] = {
        {"refuse", sim::Fault::CloseWithoutReply, ""},
        {"never", sim::Fault::NeverAnswer, ""},
        {"garbage", sim::Fault::GarbageFrame, ""},
        {"midreply", sim::Fault::CloseMidReply, "{\"code\":0}"},
        {"noresult", sim::Fault::MissingResult, ""},
    };
    if (kind == "clear" && extra == 0) {
        spec.action = FaultCommand::Action::Clear;
        return true;
    }
    for (const Plain& entry : plain) {
        if (kind == entry.name && extra == 0) {
            spec.kind = entry.kind;
            spec.text = entry.text;
            return true;
        }
    }
    if (kind == "exception") {
        spec.kind = sim::Fault::ThriftException;
        spec.text = "injected fault";
        if (extra > 0) {
            spec.text.clear();
            // The words are joined again with single spaces: "7 exception no such call" gives the
            // text "no such call".
            for (size_t i = 2; i < args.size(); ++i) spec.text += (i > 2 ? " " : "") + args[i];
        }
        return true;
    }
    if (kind == "delay") {
        // Here and for code, kind stays None: the delay or the code flag alone carries the
        // request.
        if (extra == 1 && parseDuration(args[2], spec.delay)) return true;
        problem = "delay needs one duration (250ms, 2s)";
        return false;
    }
    if (kind == "code") {
        int code = 0;
        if (extra == 1 && parseInt(args[2], code)) {
            spec.code = true;
            // "7 code 5" gives the text {"code":5}; going through an integer keeps the text
            // well-formed JSON.
            spec.text = "{\"code\":" + std::to_string(code) + "}";
            return true;
        }
        problem = "code needs one integer";
        return false;
    }
    problem = "unknown fault '" + kind + "' (or a word too many); " + usage;
    return false;
}

}  // namespace sim::cli

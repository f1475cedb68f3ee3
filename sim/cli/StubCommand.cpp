/*
 * Turns the text of a `fault` or `reply` command into a StubCommand without touching the rules in
 * effect. parseStubCommand() takes the api off the front, then a count off the end, and leaves the
 * middle to splitWhere(), which looks for a where clause and hands the part before it to a check
 * of the verb's own. That check also fills in the rule's effect as it accepts a head. A form that
 * does not fit ends in false with one message in `problem`, and `command` may then be half filled.
 */
#include "sim/cli/StubCommand.h"

#include <functional>

#include "sim/cli/Text.h"

namespace sim::cli {
namespace {

bool refuse(std::string& problem, const std::string& what) {
    problem = what;
    return false;
}

// The count words at the end of `text` (once, times N, after N), taken off it.
bool takeCount(std::string& text, StubCount& count, std::string& problem) {
    // `exception busy times 3` gives last "3", word "times" and rest "exception busy", so n is 3
    // and the text shrinks to that rest. Without count words `text` and `count` stay as they are,
    // which leaves the rule in its Every mode.
    std::string before;
    const std::string last = lastWord(text, before);
    if (last == "once") {
        count = {StubCount::Mode::Times, 1};
        text = before;
        return true;
    }
    // The number is missing here: the count word itself stands last, so it is refused rather than
    // read as part of the fault or reply.
    if (last == "times" || last == "after") return refuse(problem, last + " needs N");
    std::string rest;
    const std::string word = lastWord(before, rest);
    if (word != "times" && word != "after") return true;
    if (!parseCount(last, count.n)) {
        return refuse(problem, word + " needs a whole number from 1, not '" + last + "'");
    }
    count.mode = word == "times" ? StubCount::Mode::Times : StubCount::Mode::After;
    text = rest;
    return true;
}

// Whether the head of a command (before any where clause) is one the verb takes; when not,
// what is wrong in `problem`.
using HeadCheck = std::function<bool(const std::string& head, std::string& problem)>;

// Splits `text` at a word "where" followed by a JSON object, at the first place where the head
// before it fits; without such a place the whole text is the head. A JSON text may hold the
// word itself, which is why each place is tried.
bool splitWhere(const std::string& text, const HeadCheck& fits, std::string& head, StubRule& rule,
                std::string& problem) {
    // Both kinds of problem are kept while the search goes on, because a later "where" may still
    // fit and make them void.
    std::string whereProblem;
    std::string headProblem;
    bool headTried = false;
    for (size_t at = text.find("where"); at != std::string::npos; at = text.find("where", at + 1)) {
        const size_t end = at + 5;
        // Blanks or the ends of the text must enclose it, so "somewhere" or a quoted "where"
        // directly after its quote is passed over.
        const bool word = (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') &&
                          (end == text.size() || text[end] == ' ' || text[end] == '\t');
        if (!word) continue;
        // In `{"a":"x where y"} where {"b":1}` the first place leaves `y"} where {"b":1}`, which
        // does not parse, and the second leaves `{"b":1}`, which does.
        const std::string json = trim(text.substr(end));
        OwnedJson where;
        std::string why;
        if (json.empty() || !parseWholeJson(json, where, why)) {
            whereProblem = "where needs a JSON object" +
                           (json.empty() ? std::string() : " (" + why + "): " + json);
            continue;
        }
        if (!json_object_is_type(where.get(), json_type_object)) {
            whereProblem = "where needs a JSON object, not " + json;
            continue;
        }
        const std::string before = trim(text.substr(0, at));
        std::string notFit;
        if (fits(before, notFit)) {
            head = before;
            rule.where = std::move(where);
            return true;
        }
        if (!headTried) headProblem = notFit;
        headTried = true;
    }
    // No place fitted, so the word may belong to the head: `exception where is it` is taken here
    // as a fault with that text and no clause.
    std::string whole;
    if (fits(text, whole)) {
        head = text;
        return true;
    }
    // A head refused before a valid clause says most about the mistake, then a bad clause, then
    // the text as a whole.
    problem = headTried ? headProblem : !whereProblem.empty() ? whereProblem : whole;
    return false;
}

// KIND [ARG]: what the fault does.
bool parseKind(const std::vector<std::string>& args, StubEffect& effect, std::string& problem) {
    // Starts from a clean effect, as splitWhere() may try several heads against the same rule and
    // an earlier one must leave nothing behind.
    effect = StubEffect{};
    if (args.empty()) return refuse(problem, "no fault kind");
    const std::string& kind = args[0];
    const size_t extra = args.size() - 1;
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
    // A plain kind with a further word matches no row and falls through to the last message, which
    // is why that one mentions a word too many.
    for (const Plain& entry : plain) {
        if (kind == entry.name && extra == 0) {
            effect.fault = entry.kind;
            effect.text = entry.text;
            return true;
        }
    }
    if (kind == "exception") {
        effect.fault = sim::Fault::ThriftException;
        effect.text = "injected fault";
        if (extra > 0) {
            effect.text.clear();
            for (size_t i = 1; i < args.size(); ++i) effect.text += (i > 1 ? " " : "") + args[i];
        }
        return true;
    }
    if (kind == "delay") {
        if (extra == 1 && parseDuration(args[1], effect.delay)) return true;
        problem = "delay needs one duration (250ms, 2s)";
        return false;
    }
    // `code 5` becomes the answer {"code":5}: it sets `answers` and no fault, so it works like a
    // reply.
    if (kind == "code") {
        int code = 0;
        if (extra == 1 && parseInt(args[1], code)) {
            effect.answers = true;
            effect.text = "{\"code\":" + std::to_string(code) + "}";
            return true;
        }
        problem = "code needs one integer";
        return false;
    }
    return refuse(problem, "unknown fault '" + kind +
                               "' (or a word too many): the kinds are refuse, never, garbage, "
                               "midreply, noresult, exception [TEXT], delay DURATION and code N");
}

}  // namespace

bool parseStubCommand(const std::string& verb, const std::string& args, StubCommand& command,
                      std::string& problem) {
    command = StubCommand{};
    const bool fault = verb == "fault";
    std::string rest;
    const std::string api = firstWord(args, rest);
    // Only `fault` has the clear forms; `reply clear` goes on to the api check and is refused
    // there as no number.
    if (fault && api == "clear" && rest.empty()) {
        command.action = StubCommand::Action::ClearAll;
        return true;
    }
    StubRule& rule = command.rule;
    // The api is stored before the clear form is looked at, since Clear takes the api to clear
    // from the rule.
    if (!parseInt(api, rule.api)) {
        return refuse(problem, api.empty() ? "no api" : "the api is a number, not '" + api + "'");
    }
    if (fault && rest == "clear") {
        command.action = StubCommand::Action::Clear;
        return true;
    }
    // Made from the full arguments before takeCount() shortens `rest`, so that status and the log
    // show the count and the clause too.
    rule.shown = verb + " " + trim(args);
    if (!takeCount(rest, rule.count, problem)) return false;
    // splitWhere() stops at the first head this accepts, so the effect left in the rule belongs to
    // the head it chose.
    HeadCheck fits = [&](const std::string& head, std::string& why) {
        if (fault) return parseKind(words(head), rule.effect, why);
        if (head.empty()) return refuse(why, "no reply");
        OwnedJson body;
        std::string what;
        if (!parseWholeJson(head, body, what)) {
            return refuse(why, "the reply is no JSON (" + what + "): " + head);
        }
        rule.effect = StubEffect{};
        rule.effect.answers = true;
        // The reply goes out as typed: the JSON is parsed only to check it, not written anew.
        rule.effect.text = head;
        return true;
    };
    std::string head;
    return splitWhere(rest, fits, head, rule, problem);
}

}  // namespace sim::cli

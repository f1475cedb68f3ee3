/*
 * Takes values out of JSON replies, keeps them by name and puts them into later lines in place of
 * ${NAME}. capture parses its arguments, follows the member path through the reply and stores the
 * text it finds; substitute fills a line from the stored values. Along the way capture collects
 * secrets, and shown hides those in whatever is to be displayed. captureProblem and
 * variableReferences need no stored values, so a scenario can be checked while it is being loaded.
 */
#include "sim/cli/ScenarioVariables.h"

#include <cctype>
#include <cstring>

#include "sim/cli/JsonSubset.h"
#include "sim/cli/Redaction.h"
#include "sim/cli/Text.h"

namespace sim::cli {
namespace {

// One step of a member path: a member's name, or an array index when `name` is empty.
struct PathStep {
    std::string name;
    size_t index = 0;
};

// The cast is needed because isalpha is undefined for a negative char, which a non-ASCII byte can
// be.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

bool isName(const std::string& text) {
    if (text.empty() || !isNameStart(text[0])) return false;
    for (char c : text) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

// "data.items[0].id", "[2]", "list[0][1]"; false for anything else.
bool parsePath(const std::string& text, std::vector<PathStep>& steps) {
    steps.clear();
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '[') {
            size_t close = text.find(']', at);
            std::string digits =
                close == std::string::npos ? "" : text.substr(at + 1, close - at - 1);
            // At most nine digits keep stoul within range, as 999999999 fits even a 32-bit
            // unsigned long. A missing ']' leaves digits empty and returns here, so close is a
            // real position below.
            if (digits.empty() || digits.size() > 9 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            steps.push_back({"", std::stoul(digits)});
            at = close + 1;
        } else {
            // A name after an earlier step needs a dot before it, an index does not:
            // "data.items[0].id" gives data, items, index 0, id.
            if (!steps.empty()) {
                if (text[at] != '.') return false;
                ++at;
            }
            size_t end = text.find_first_of(".[", at);
            std::string name = text.substr(at, end == std::string::npos ? end : end - at);
            // Refuses a leading, doubled or trailing dot. An empty name must not get into steps,
            // since follow would take it for an index.
            if (name.empty()) return false;
            steps.push_back({name, 0});
            at = end == std::string::npos ? text.size() : end;
        }
    }
    return !steps.empty();
}

// `capture NAME [MEMBER-PATH]`, read.
struct CaptureArgs {
    std::string name;
    std::string pathText;  // as written, the name when none was
    std::vector<PathStep> path;
};

bool parseCapture(const std::string& args, CaptureArgs& capture, std::string& problem) {
    std::vector<std::string> given = words(args);
    if (given.empty() || given.size() > 2 || !isName(given[0])) {
        problem = kCaptureUsage;
        return false;
    }
    capture.name = given[0];
    // With one argument this is the name itself, so "capture id" reads the top-level member id.
    capture.pathText = given.back();
    if (!parsePath(capture.pathText, capture.path)) {
        problem = "no member path: " + capture.pathText + "; " + kCaptureUsage;
        return false;
    }
    return true;
}

// The value the path leads to within `value`, nullptr when there is none (or it is null: then
// `found` tells); `throughToken` when the path passes through a member named "token".
json_object* follow(json_object* value, const std::vector<PathStep>& path, bool& found,
                    bool& throughToken) {
    found = true;
    throughToken = false;
    for (const PathStep& step : path) {
        if (step.name.empty()) {
            // Also ends the walk at an index past the end: [2] in an array of two elements is not
            // found.
            if (!json_object_is_type(value, json_type_array) ||
                step.index >= json_object_array_length(value)) {
                found = false;
                return nullptr;
            }
            value = json_object_array_get_idx(value, step.index);
        } else {
            // Overwrites value with the member. A member that is JSON null gives nullptr with
            // found still true; a further step then fails the type check, since json-c takes
            // nullptr as the null type.
            if (!json_object_is_type(value, json_type_object) ||
                !json_object_object_get_ex(value, step.name.c_str(), &value)) {
                found = false;
                return nullptr;
            }
            throughToken = throughToken || step.name == "token";
        }
    }
    return value;
}

std::string jsonText(json_object* value) {
    return value == nullptr ? "null"
                            : json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
}

// A value as a step takes it: a text without its quotes, anything else as JSON.
std::string valueText(json_object* value) {
    if (json_object_is_type(value, json_type_string)) {
        // Built with its length because a JSON string may contain a NUL character.
        return std::string(json_object_get_string(value),
                           static_cast<size_t>(json_object_get_string_len(value)));
    }
    return jsonText(value);
}

// The values of the members named "token" within `value`, as valueText gives them.
void tokenValues(json_object* value, std::vector<std::string>& into) {
    if (json_object_is_type(value, json_type_array)) {
        for (size_t at = 0; at < json_object_array_length(value); ++at)
            tokenValues(json_object_array_get_idx(value, at), into);
    } else if (json_object_is_type(value, json_type_object)) {
        json_object_object_foreach(value, key, member) {
            if (std::strcmp(key, "token") == 0) {
                // The whole value counts as one secret, even an object or array, so it is not
                // searched further.
                into.push_back(valueText(member));
            } else {
                tokenValues(member, into);
            }
        }
    }
}

// Where the reference at `at` ("${NAME}") ends, npos when there is none there.
size_t referenceEnd(const std::string& line, size_t at) {
    if (line.compare(at, 2, "${") != 0) return std::string::npos;
    size_t close = line.find('}', at + 2);
    if (close == std::string::npos || !isName(line.substr(at + 2, close - at - 2)))
        return std::string::npos;
    return close + 1;
}

// Calls `reference(name)` for each ${NAME} of the line and `text(piece)` for what lies between.
template <typename OnText, typename OnReference>
void scan(const std::string& line, OnText text, OnReference reference) {
    size_t from = 0;
    for (size_t at = 0; at < line.size();) {
        // Tested before the reference, so "$${id}" comes out as the literal "${id}" and is not
        // looked up.
        if (line.compare(at, 3, "$${") == 0) {
            text(line.substr(from, at - from) + "${");
            at += 3;
            from = at;
            continue;
        }
        size_t end = referenceEnd(line, at);
        // Something like "${1}" or an unclosed "${" is no reference and stays in the text as
        // written.
        if (end == std::string::npos) {
            ++at;
            continue;
        }
        text(line.substr(from, at - from));
        // Cuts off "${" and "}": in "x=${id}" at is 2 and end is 7, so two characters from
        // position 4 give "id".
        reference(line.substr(at + 2, end - at - 3));
        at = from = end;
    }
    text(line.substr(from));
}

}  // namespace

std::string captureProblem(const std::string& args, std::string& name) {
    CaptureArgs capture;
    std::string problem;
    if (!parseCapture(args, capture, problem)) return problem;
    // Set only when the arguments are right; otherwise the caller's name stays as it was.
    name = capture.name;
    return "";
}

// Gives each name once, in the order of first use.
std::vector<std::string> variableReferences(const std::string& line) {
    std::vector<std::string> names;
    scan(
        line, [](const std::string&) {},
        [&names](const std::string& name) {
            for (const std::string& known : names) {
                if (known == name) return;
            }
            names.push_back(name);
        });
    return names;
}

ScenarioVariables::ScenarioVariables(std::string manifestToken, SecretFound found)
    : manifestToken_(std::move(manifestToken)), found_(std::move(found)) {}

void ScenarioVariables::addSecret(const std::string& secret) {
    // The insert also filters repeats, so found_ hears of a given secret only once.
    if (secret.empty() || !secrets_.insert(secret).second) return;
    if (found_) found_(secret);
}

bool ScenarioVariables::capture(const std::string& args, const std::string& reply,
                                std::string& output) {
    CaptureArgs capture;
    if (!parseCapture(args, capture, output)) return false;
    OwnedJson whole;
    std::string problem;
    if (!parseWholeJson(reply, whole, problem)) {
        output = "the last reply is no JSON (" + problem +
                 "): " + (reply.empty() ? "the empty text" : withoutTokenMembers(reply));
        return false;
    }
    bool found = false;
    bool throughToken = false;
    // value is borrowed from whole, so whole must live until tokenValues has run.
    json_object* value = follow(whole.get(), capture.path, found, throughToken);
    if (!found) {
        output =
            "the last reply has no member " + capture.pathText + ": " + withoutTokenMembers(reply);
        return false;
    }
    const std::string text = valueText(value);
    // Capturing the same name again replaces its value, while secrets noted for the earlier one
    // stay.
    values_[capture.name] = text;
    std::vector<std::string> secrets;
    // The text is itself secret when the path went through a token member or when the manifest
    // token occurs in it, which shows as withoutSecret changing it. Token members deeper inside a
    // captured object are then gathered by tokenValues.
    if (throughToken || withoutSecret(text, manifestToken_) != text) secrets.push_back(text);
    tokenValues(value, secrets);
    // Must come before output is built, because shown hides only what is already in secrets_.
    for (const std::string& secret : secrets) addSecret(secret);
    output = capture.name + " = " + shown(text);
    return true;
}

bool ScenarioVariables::substitute(const std::string& line, std::string& result,
                                   std::string& problem) const {
    result.clear();
    problem.clear();
    scan(
        line, [&result](const std::string& piece) { result += piece; },
        [&](const std::string& name) {
            auto found = values_.find(name);
            if (found != values_.end()) {
                // A value goes in as it is and is not scanned again, so a "${" within it stays
                // literal.
                result += found->second;
            } else if (problem.empty()) {
                // Only the first missing name is reported. The line is still scanned to its end,
                // but result then lacks those values and is not fit to run.
                problem = "${" + name + "} was never captured (capture " + name +
                          " [MEMBER-PATH] takes it from a reply)";
            }
        });
    return problem.empty();
}

std::string ScenarioVariables::shown(const std::string& text) const {
    std::string shown = text;
    // Each pass works on what the one before left, using the secrets known at the time of the
    // call.
    for (const std::string& secret : secrets_) shown = withoutSecret(shown, secret);
    return shown;
}

}  // namespace sim::cli

#include "sim/cli/Redaction.h"

#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Redaction.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/cli/JsonSubset.h"

namespace sim::cli {
namespace {

constexpr size_t npos = std::string::npos;
// Deeper than any text a plug-in or the router sends; a deeper one is taken as no JSON.
constexpr int kMaxDepth = 256;

// JSON's blanks, as json-c reads them.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// What takes the place of a token member's value: a JSON text still.
const std::string kRedactedValue = std::string("\"") + kRedacted + "\"";

struct Span {
    size_t begin;
    size_t end;
};

struct TokenerRelease {
    void operator()(json_tokener* tokener) const { json_tokener_free(tokener); }
};
using Tokener = std::unique_ptr<json_tokener, TokenerRelease>;

// json-c reads the one value that starts at `at` of a text it accepted whole; `end` is where the
// value ends (npos when it does not read one). Not strict: the strict reader refuses whatever
// follows the value.
OwnedJson valueAt(json_tokener* tokener, const std::string& text, size_t at, size_t& end) {
    json_tokener_reset(tokener);
    OwnedJson value(
        json_tokener_parse_ex(tokener, text.c_str() + at, static_cast<int>(text.size() - at + 1)));
    end = npos;
    if (json_tokener_get_error(tokener) == json_tokener_success) {
        end = std::min(text.size(), at + json_tokener_get_parse_end(tokener));
        while (end > at && isBlank(text[end - 1])) --end;  // it reads on over blanks
    }
    return value;
}

bool hasTokenMember(json_object* value) {
    if (json_object_is_type(value, json_type_array)) {
        for (size_t index = 0; index < json_object_array_length(value); ++index) {
            if (hasTokenMember(json_object_array_get_idx(value, index))) return true;
        }
    } else if (json_object_is_type(value, json_type_object)) {
        json_object_object_foreach(value, key, member) {
            if (std::strcmp(key, "token") == 0 || hasTokenMember(member)) return true;
        }
    }
    return false;
}

// Notes where the values of "token" members lie within the value that starts at `at`, and
// returns where that value ends (npos for a text that is not what json-c accepted).
size_t findTokenValues(json_tokener* tokener, const std::string& text, size_t at,
                       std::vector<Span>& spans) {
    at = skipBlanks(text, at);
    if (at >= text.size()) return npos;
    const char open = text[at];
    size_t end = npos;
    if (open != '{' && open != '[') {
        valueAt(tokener, text, at, end);
        return end;
    }
    const char close = open == '{' ? '}' : ']';
    at = skipBlanks(text, at + 1);
    if (at < text.size() && text[at] == close) return at + 1;
    for (;;) {
        bool token = false;
        if (open == '{') {
            OwnedJson name = valueAt(tokener, text, at, end);
            if (end == npos || !json_object_is_type(name.get(), json_type_string)) return npos;
            token = router::detail::stringBytes(name.get()) == "token";
            at = skipBlanks(text, end);
            if (at >= text.size() || text[at] != ':') return npos;
            at = skipBlanks(text, at + 1);
        }
        if (token) {
            valueAt(tokener, text, at, end);
            if (end != npos) spans.push_back({at, end});
        } else {
            end = findTokenValues(tokener, text, at, spans);
        }
        if (end == npos) return npos;
        at = skipBlanks(text, end);
        if (at >= text.size()) return npos;
        if (text[at] == close) return at + 1;
        if (text[at] != ',') return npos;
        at = skipBlanks(text, at + 1);
    }
}

}  // namespace

std::string withoutTokenMembers(const std::string& text) {
    OwnedJson whole;
    std::string problem;
    if (!parseWholeJson(text, whole, problem, kMaxDepth) || !hasTokenMember(whole.get()))
        return text;
    // json-c tells what the text holds, not where: the walk finds the values' bytes, so that
    // everything around them stays as it was written.
    std::vector<Span> spans;
    Tokener tokener(json_tokener_new_ex(kMaxDepth));
    if (!tokener || findTokenValues(tokener.get(), text, 0, spans) == npos) {
        return kRedactedValue;  // unreadable after all: nothing of it shown
    }
    std::string shown;
    size_t from = 0;
    for (const Span& span : spans) {
        shown.append(text, from, span.begin - from);
        shown += kRedactedValue;
        from = span.end;
    }
    shown.append(text, from, npos);
    return shown;
}

std::string shownCommand(const std::string& line) {
    size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        at = line.find_first_of(" \t", at);
        if (at == npos) break;
        at = line.find_first_not_of(" \t", at);
        if (at == npos) break;
        std::string argument = line.substr(at);
        std::string shown = withoutTokenMembers(argument);
        if (shown != argument) return line.substr(0, at) + shown;
    }
    return line;
}

std::string withoutSecret(const std::string& text, const std::string& secret) {
    if (secret.empty()) return text;
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        size_t end = npos;
        if (text.compare(at, secret.size(), secret) == 0) {
            end = at + secret.size();  // as it is, a backslash in it included
        } else if (text[at] == '\\' || text[at] == secret[0]) {
            end = router::detail::secretSpellingEnd(text, at, secret);
        }
        if (end == npos) {
            shown += text[at++];
        } else {
            shown += kRedacted;
            at = end;
        }
    }
    return shown;
}

}  // namespace sim::cli

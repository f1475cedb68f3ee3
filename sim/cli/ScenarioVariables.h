#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim::cli {

// The arguments of capture, as a reader sees them.
inline constexpr const char* kCaptureUsage =
    "usage: capture NAME [MEMBER-PATH] (NAME letters, digits and _; the path as data.items[0].id, "
    "the member NAME of the reply without one)";

// What is wrong with the arguments of a capture step, or the empty text when nothing is; the
// variable's name in `name` when they are fine.
std::string captureProblem(const std::string& args, std::string& name);

// The names a line refers to as ${NAME}, in order, each once. "$${" is a literal "${" and refers
// to nothing; a "${" not followed by a name and "}" is text too.
std::vector<std::string> variableReferences(const std::string& line);

// A scenario's variables: values taken from replies by capture steps, put into later steps in
// place of ${NAME}. A value taken from within a member named "token", or holding the manifest's
// token, is a secret: what shows a step (its text, its message) shows it as <token>.
class ScenarioVariables {
public:
    // Told each new secret, for what else shows it (the log).
    using SecretFound = std::function<void(const std::string& secret)>;

    // The manifest's token: a value holding it is a secret. Empty: none.
    explicit ScenarioVariables(std::string manifestToken = "", SecretFound found = nullptr);

    // `capture NAME [MEMBER-PATH]` on the last reply; false, with why in `output`, when the reply
    // is no JSON or has no such member. A text is kept without its quotes, anything else as JSON.
    bool capture(const std::string& args, const std::string& reply, std::string& output);

    // The line with every ${NAME} replaced by its value and "$${" by "${"; false, with what is
    // wrong in `problem`, when a name was never captured.
    bool substitute(const std::string& line, std::string& result, std::string& problem) const;

    // The text with the value of every secret variable as <token>.
    std::string shown(const std::string& text) const;

private:
    void addSecret(const std::string& secret);

    std::string manifestToken_;
    SecretFound found_;
    std::map<std::string, std::string> values_;
    std::set<std::string> secrets_;
};

}  // namespace sim::cli

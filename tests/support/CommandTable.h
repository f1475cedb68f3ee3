#pragma once

// Shared by the tests of the tools that send command lines (VPN, proxies): a table of operations
// called with text arguments, the characters the argument check refuses, and the command texts
// PluginCenter received.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/RouterService.h"
#include "tests/support/JsonMembers.h"

namespace testing_support {

using Args = std::vector<std::string>;

// One operation called with its text arguments in table order.
struct Operation {
    const char* name;
    size_t arity;
    std::function<int32_t(const Args&, std::string&)> call;
};

inline const Operation& findOperation(const std::vector<Operation>& table,
                                      const std::string& name) {
    for (const Operation& op : table)
        if (name == op.name) return op;
    throw std::logic_error("no operation " + name);
}

// Every character the argument check refuses.
inline const std::vector<char> kForbiddenCharacters = {
    ' ', '\t', '\n', '\r', '\0', ';', '&', '|', '`', '$', '(', ')', '<', '>', '\\', '\'', '"'};

inline std::string printable(char c) {
    if (c == '\0') return "NUL";
    if (c < ' ') return "code " + std::to_string(static_cast<int>(c));
    return std::string("'") + c + "'";
}

// Every refused character, in every argument of every operation of `table`: 1, and `result`
// untouched. The caller checks that nothing was sent.
inline void expectEachForbiddenCharacterRefused(const std::vector<Operation>& table) {
    for (char bad : kForbiddenCharacters) {
        for (const Operation& op : table) {
            for (size_t slot = 0; slot < op.arity; ++slot) {
                Args args(op.arity, "ok");
                args[slot] = std::string("a") + bad + "b";
                std::string result = "before";
                EXPECT_EQ(op.call(args, result), 1)
                    << op.name << " argument " << slot << " with " << printable(bad);
                EXPECT_EQ(result, "before") << op.name << " with " << printable(bad);
            }
        }
    }
}

// Words the shell would not pass on as they are: a pattern character anywhere (expanded to file
// names), a tilde at the start (a home directory) or a hash at the start (a comment).
inline const std::vector<std::string> kShellWords = {"*",    "a*",    "a?b", "?",  "[",  "a[b]",
                                                     "x[0]", "~root", "~",   "~/", "#x", "#"};

// Every such word in every argument of every operation of `table`: 1, and `result` untouched.
// The caller checks that nothing was sent.
inline void expectEachShellWordRefused(const std::vector<Operation>& table) {
    for (const std::string& word : kShellWords) {
        for (const Operation& op : table) {
            for (size_t slot = 0; slot < op.arity; ++slot) {
                Args args(op.arity, "ok");
                args[slot] = word;
                std::string result = "before";
                EXPECT_EQ(op.call(args, result), 1)
                    << op.name << " argument " << slot << " " << word;
                EXPECT_EQ(result, "before") << op.name << " " << word;
            }
        }
    }
}

// The "command" texts of the 615 requests the service received.
inline std::vector<std::string> sentCommands(const sim::RouterService& pluginCenter) {
    std::vector<std::string> sent;
    for (const sim::Call& call : pluginCenter.calls(615))
        sent.push_back(jsonText(call.parameter, "command"));
    return sent;
}

}  // namespace testing_support

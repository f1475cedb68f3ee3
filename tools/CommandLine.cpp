#include "tools/CommandLine.h"

namespace router::detail {

bool isPlainWord(const std::string& word) {
    // sizeof - 1 leaves out the literal's terminator; NUL is listed on its own.
    static const char kRefused[] = " \t\n\r;&|`$()<>\\'\"";
    if (word.empty()) return false;
    if (word.find('\0') != std::string::npos) return false;
    return word.find_first_of(kRefused, 0, sizeof kRefused - 1) == std::string::npos;
}

std::optional<std::string> commandLine(const std::string& prefix,
                                       std::initializer_list<std::string> words) {
    std::string line = prefix;
    bool first = true;
    for (const std::string& word : words) {
        if (!isPlainWord(word)) return std::nullopt;
        if (!first) line += ' ';
        line += word;
        first = false;
    }
    return line;
}

}  // namespace router::detail

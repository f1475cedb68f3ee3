#include "tools/CommandLine.h"

namespace router::detail {

bool isPlainWord(const std::string& word) {
    // sizeof - 1 leaves out the literal's terminator; NUL is listed on its own. The pattern
    // characters * ? [ would let the shell replace the word by file names.
    static const char kRefused[] = " \t\n\r;&|`$()<>\\'\"*?[";
    if (word.empty()) return false;
    if (word.find('\0') != std::string::npos) return false;
    // A leading ~ names a home directory, a leading # starts a comment; inside a word both are
    // plain.
    if (word[0] == '~' || word[0] == '#') return false;
    return word.find_first_of(kRefused, 0, sizeof kRefused - 1) == std::string::npos;
}

std::optional<std::string> commandLine(const std::string& prefix,
                                       std::initializer_list<std::string> words) {
    std::string line = prefix;
    size_t index = 0;
    for (const std::string& word : words) {
        // An empty last word of several shifts no other word: the line ends in its blank.
        const bool emptyLast = word.empty() && index + 1 == words.size() && index > 0;
        if (!emptyLast && !isPlainWord(word)) return std::nullopt;
        if (index++ > 0) line += ' ';
        line += word;
    }
    return line;
}

}  // namespace router::detail

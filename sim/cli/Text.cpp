/*
 * Turns wait statuses and seconds into text, cuts lines into words, parses numbers and durations,
 * and reads or writes whole files. The functions share no state. The parsers answer bad input with
 * false, while the two file functions throw. Blanks at the ends of a line mean spaces and tabs
 * here, but words() splits at any whitespace, newlines included.
 */
#include "sim/cli/Text.h"

#include <string.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim::cli {

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "ended";
}

// A plug-in killed by signal 11 gives 139; a status that is neither an exit nor a death by signal
// gives 1.
int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    // Cannot fail: the search above has already found a character that is no blank.
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

std::string firstWord(const std::string& text, std::string& rest) {
    // This copy is taken before `rest` is written, so `text` and `rest` may be the same string.
    std::string clean = trim(text);
    size_t end = clean.find_first_of(" \t");
    if (end == std::string::npos) {
        rest.clear();
        return clean;
    }
    rest = trim(clean.substr(end));
    return clean.substr(0, end);
}

std::string lastWord(const std::string& text, std::string& before) {
    std::string clean = trim(text);
    size_t start = clean.find_last_of(" \t");
    if (start == std::string::npos) {
        before.clear();
        return clean;
    }
    before = trim(clean.substr(0, start));
    return clean.substr(start + 1);
}

bool parseCount(const std::string& text, uint64_t& n) {
    // Nine digits keep std::stoull from overflowing, and the digit check below refuses signs,
    // blanks and points.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    n = std::stoull(text);
    return n >= 1;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

bool parseDuration(const std::string& text, std::chrono::milliseconds& duration) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || value < 0 || value > 86400000) return false;
    // The unit is all that follows the number, so "2 s" and "2sec" are refused.
    std::string unit(end);
    if (unit == "ms") {
        duration = std::chrono::milliseconds(static_cast<long>(value));
    } else if (unit == "s") {
        // Multiplied before the cast, so "1.5s" gives 1500; casting first would give 1000.
        duration = std::chrono::milliseconds(static_cast<long>(value * 1000));
    } else {
        return false;
    }
    return true;
}

bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < -2147483647L || parsed > 2147483647L) return false;
    value = static_cast<int>(parsed);
    return true;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // An empty file sets failbit on `text`, which str() ignores: the result is then an empty
    // string.
    text << in.rdbuf();
    return text.str();
}

void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open ends here too, since the write to such a stream does nothing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace sim::cli

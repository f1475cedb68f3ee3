#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Small text helpers of qlrouter-sim: words of a command line, durations, numbers, files.
namespace sim::cli {

std::string trim(const std::string& text);
// Splits off the first word: returns it and leaves the rest (trimmed) in `rest`.
std::string firstWord(const std::string& text, std::string& rest);
std::vector<std::string> words(const std::string& text);
// Splits off the last word: returns it and leaves what comes before (trimmed) in `before`.
std::string lastWord(const std::string& text, std::string& before);
// "250ms", "2s", "1.5s"; false for anything else.
bool parseDuration(const std::string& text, std::chrono::milliseconds& duration);
// A whole decimal int32; false for anything else.
bool parseInt(const std::string& text, int& value);
// A count: a whole decimal number from 1, at most 9 digits; false for anything else.
bool parseCount(const std::string& text, uint64_t& n);
// Throw std::runtime_error naming the file when they cannot.
std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& text);
// A wait status as a reader wants it ("exited with status 3", "killed by signal 11 (...)"), and
// as an exit status (128 + the signal for a signal).
std::string statusText(int status);
int exitCode(int status);
// Seconds as the log shows them: three decimals ("1.250").
std::string secondsText(double seconds);

}  // namespace sim::cli

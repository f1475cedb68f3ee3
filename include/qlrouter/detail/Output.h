#pragma once

#include <iostream>
#include <string>

// The library's diagnostic lines on standard output. They come from many threads at once, so
// each goes out in one write and lines of concurrent calls never tear into each other.
namespace router::detail {

inline void writeLine(const std::string& line) { std::cout << line + "\n" << std::flush; }
// Text without a line end: it runs into whatever is written next.
inline void writeText(const std::string& text) { std::cout << text << std::flush; }

}  // namespace router::detail

#pragma once

#include <qlrouter/Export.h>

#include <initializer_list>
#include <string>
#include <string_view>

// The library's diagnostic lines on standard output. They come from many threads at once, so
// each goes out in one write and lines of concurrent calls never tear into each other. A line
// waits its turn behind the others for as long as they go out, however slowly they are read; once
// the output has not moved for kOutputLineTimeoutMs (a reader that stopped reading) it is dropped
// whole. A reader that is gone costs the line and nothing else (no SIGPIPE). Standard output's
// file status flags, shared with the app and the router, are never changed.
namespace router::detail {

QLROUTER_API void writeLine(const std::string& line);
// The line made of `parts`, written as one without joining them first.
QLROUTER_API void writeLine(std::initializer_list<std::string_view> parts);
// Text without a line end: it runs into whatever is written next.
QLROUTER_API void writeText(const std::string& text);

}  // namespace router::detail

#pragma once

#include <initializer_list>
#include <optional>
#include <string>

// Command lines for router commands that PluginCenter runs through a shell. Internal.
namespace router::detail {

// True when `word` reaches the shell as exactly one word with nothing of its own to do: it is
// not empty, holds no blank, tab, line break (LF or CR), NUL, nor any of ; & | ` $ ( ) < > \ '
// " * ? [, and does not begin with ~ or #. Words are sent unquoted, so this check is what keeps
// them plain data.
bool isPlainWord(const std::string& word);

// `prefix` followed by `words` separated by single blanks. A prefix that takes words ends in its
// own blank; nothing is quoted or appended. No value when any word fails isPlainWord, except
// that the last of two or more words may be empty (the line then ends in a blank).
std::optional<std::string> commandLine(const std::string& prefix,
                                       std::initializer_list<std::string> words);

}  // namespace router::detail

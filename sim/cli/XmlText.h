#pragma once

#include <string>

namespace sim::cli {

// Where a text goes in an XML document: an element's content or an attribute's value (where
// line ends and tabs must be written as references to survive a reader's normalising).
enum class XmlPlace { Content, Attribute };

// The bytes as well-formed XML 1.0 in UTF-8: markup characters as entities, each byte that is
// not part of valid UTF-8 as U+FFFD, and the characters XML cannot hold at all (control
// characters other than tab and line ends, U+FFFE, U+FFFF) as the visible text "\xNN" or
// "\uFFFE".
std::string xmlEscaped(const std::string& text, XmlPlace place);

}  // namespace sim::cli

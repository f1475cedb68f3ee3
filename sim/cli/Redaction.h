#pragma once

#include <string>

// What the simulator shows and journals in place of secrets. Only the shown copy changes: the
// texts that scenarios compare stay as they were sent.
namespace sim::cli {

// What a secret reads as.
inline constexpr const char* kRedacted = "<token>";

// When the whole text is one JSON value: the text with the value of every member named "token"
// (at any depth, its name in any JSON spelling) replaced by "<token>", every other byte as it
// was. Any other text comes back unchanged.
std::string withoutTokenMembers(const std::string& text);

// A line of the command language (a control command, a scenario step) as shown: a JSON text
// after its first word or its second (request JSON, set PATH JSON) without the values of its
// token members.
std::string shownCommand(const std::string& line);

// The text with every spelling of `secret` replaced by <token>: as it is, and JSON-escaped
// ("\/", \uXXXX for any of its characters). An empty secret changes nothing.
std::string withoutSecret(const std::string& text, const std::string& secret);

}  // namespace sim::cli

#pragma once

#include <cstdint>
#include <string>

namespace router::detail {

enum class Announced : int32_t { kPort = 0, kProcessId = 1 };

// Sends request 608 with the manifest's plug-in id and `value`; returns PluginCenter's reply
// text (empty when it cannot be reached).
std::string announce(const std::string& value, Announced what);

// The process id as decimal text, as setPid() announces it.
std::string processIdText();
// setPid(text): announces, writes the "pid is " line, returns whether not refused (notRefused).
bool announceProcessId(const std::string& pid);

}  // namespace router::detail

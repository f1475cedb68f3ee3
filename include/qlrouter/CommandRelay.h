#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

/// Has PluginCenter run `command` unchanged for this plug-in (request 615), with the rights
/// PluginCenter grants. `result` receives PluginCenter's whole reply text (empty when it cannot
/// be reached). Returns 0 when the reply is a JSON object whose "code" reads 0 (a missing "code"
/// reads 0), else 13: a refusal, an unreachable PluginCenter and a reply that is not JSON alike.
QLROUTER_API int32_t runSysCommand(const std::string& command, std::string& result);

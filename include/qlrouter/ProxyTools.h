#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

/// The router's reverse proxy and its proxy_thirdparty script, run by PluginCenter through
/// runSysCommand. Every operation returns what runSysCommand returns (0, or 13 for a refusal or
/// an unreachable PluginCenter) with PluginCenter's reply in `result`, or 1 when an argument is
/// refused (empty, or holding a blank, tab, line break, NUL or one of ; & | \` $ ( ) < > \\ ' ");
/// then nothing is sent and `result` keeps its content.
class QLROUTER_API ProxyTools {
public:
    static int32_t revProxyCreate(const std::string& name, const std::string& target,
                                  const std::string& option, std::string& result);
    static int32_t revProxyAdd(const std::string& name, const std::string& entry,
                               std::string& result);
    /// Finishes the additions and reloads the proxy: two commands in one line.
    static int32_t revProxyReload(const std::string& name, std::string& result);
    static int32_t revProxyDelete(const std::string& name, std::string& result);
    /// The fourth script argument is the plug-in's data path ("<plugin_id>/", or nothing without
    /// an id) followed by `dir`; it is checked as one word.
    static int32_t openThridPartyProxy(const std::string& arg1, const std::string& arg2,
                                       const std::string& arg3, const std::string& dir,
                                       std::string& result);
    static int32_t closeThridPartyProxy(std::string& result);
};

}  // namespace router

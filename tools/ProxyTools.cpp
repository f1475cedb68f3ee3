/*
 * Builds command lines for two proxy scripts and runs them through runSysCommand, which gets the
 * caller's result string. Arguments go to commandLine as a separate list, and when it yields no
 * line nothing runs and kArgumentRefused is returned.
 */
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/CommandRelay.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/ProxyTools.h>
#include <qlrouter/detail/ResultCodes.h>

#include "storage/Manifest.h"
#include "tools/CommandLine.h"

namespace router {

namespace {

using detail::codes::command::kArgumentRefused;

int32_t run(const std::optional<std::string>& line, std::string& result) {
    return line ? runSysCommand(*line, result) : kArgumentRefused;
}

// The trailing space parts the verb from the first argument, so "add" gives the script path
// followed by " add ".
std::string revProxy(const char* verb) { return std::string(kRevProxyScript) + " " + verb + " "; }

}  // namespace

using detail::commandLine;

int32_t ProxyTools::revProxyCreate(const std::string& name, const std::string& target,
                                   const std::string& option, std::string& result) {
    return run(commandLine(revProxy("create"), {name, target, option}), result);
}

int32_t ProxyTools::revProxyAdd(const std::string& name, const std::string& entry,
                                std::string& result) {
    return run(commandLine(revProxy("add"), {name, entry}), result);
}

int32_t ProxyTools::revProxyReload(const std::string& name, std::string& result) {
    const std::optional<std::string> done = commandLine(revProxy("adddone"), {name});
    const std::optional<std::string> reload = commandLine(revProxy("reload"), {name});
    // Both lines are checked before either runs, so a refused name cannot leave adddone carried
    // out without its reload.
    if (!done || !reload) return kArgumentRefused;
    return runSysCommand(*done + ";" + *reload, result);
}

int32_t ProxyTools::revProxyDelete(const std::string& name, std::string& result) {
    return run(commandLine(revProxy("delete"), {name}), result);
}

int32_t ProxyTools::openThridPartyProxy(const std::string& arg1, const std::string& arg2,
                                        const std::string& arg3, const std::string& dir,
                                        std::string& result) {
    const std::string pluginId = detail::manifestPluginId();
    // The data path and dir are joined with no separator added here, then passed as one argument,
    // the fourth.
    return run(commandLine(std::string(kThirdPartyProxyScript) + " open ",
                           {arg1, arg2, arg3, getPluginDataPath(pluginId) + dir}),
               result);
}

int32_t ProxyTools::closeThridPartyProxy(std::string& result) {
    return run(commandLine(std::string(kThirdPartyProxyScript) + " close", {}), result);
}

}  // namespace router

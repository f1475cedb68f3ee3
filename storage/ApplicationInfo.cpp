/*
 * Builds the process-wide application record from the manifest's plug-in id and derives data paths
 * from such ids.
 */
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>

#include "storage/Manifest.h"

namespace router {

// appId_ must be declared before realRootPath_, whose initialiser reads it.
ApplicationInfo::ApplicationInfo()
    : appId_(detail::manifestPluginId()), realRootPath_(std::string(kAppDataRoot) + appId_ + "/") {}

ApplicationInfo* ApplicationInfo::sInstance() {
    static ApplicationInfo instance;
    return &instance;
}

}  // namespace router

// An empty id gives empty text rather than a bare "/".
std::string getPluginDataPath(const std::string& pluginId) {
    return pluginId.empty() ? std::string() : pluginId + "/";
}

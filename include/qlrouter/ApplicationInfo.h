#pragma once

#include <qlrouter/Export.h>
#include <qlrouter/detail/ResultCodes.h>

#include <cstdint>
#include <string>

namespace router {

// The app's identity, read once per process from the manifest: its plug-in id and its own data
// directory. Later changes to the manifest are not seen.
class QLROUTER_API ApplicationInfo {
public:
    // The process's one instance, created on the first call (safe against concurrent first calls).
    static ApplicationInfo* sInstance();

    std::string getAppId() const { return appId_; }
    // "/userdisk/appdata/" + plug-in id + "/".
    std::string getRealRootPath() const { return realRootPath_; }
    // 0 when the plug-in id is known, 2 when it is empty.
    int32_t checkAppInfo() const {
        return appId_.empty() ? detail::codes::identity::kNoPluginId : 0;
    }

private:
    ApplicationInfo();

    std::string appId_;
    std::string realRootPath_;
};

}  // namespace router

// The relative data path of a plug-in: the id followed by "/", or the empty text for no id.
QLROUTER_API std::string getPluginDataPath(const std::string& pluginId);

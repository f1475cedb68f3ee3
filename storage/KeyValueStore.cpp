// The plug-in's key/value store: a process-wide cache in front of one libconfig file, guarded
// between processes by an advisory lock on the file and replaced as a whole on every write.
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/PluginTools.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/ResultCodes.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "storage/StoreFile.h"

namespace router {

namespace {

using detail::codes::store::kDirectoryMissing;

// The setting that holds the app's key: the prefix makes every name begin with a letter.
std::string settingName(const std::string& key) { return "key" + key; }

// True when libconfig takes `name` as a setting name (and so reads it back from its own output).
bool isSettingName(const std::string& name) {
    if (name.find('\0') != std::string::npos) return false;
    try {
        libconfig::Config scratch;
        scratch.getRoot().add(name, libconfig::Setting::TypeString);
        return true;
    } catch (...) {
        return false;
    }
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Serialises this process's saves, so that the cache and the file see them in the same order.
std::mutex& saveMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::map<std::string, std::string> DataTransfer::sDataMap_;
std::mutex DataTransfer::sDataMapMutex_;

// A refused key never reaches the cache, so the file halves refuse it for both operations.
int32_t DataTransfer::saveData(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> serialised(saveMutex());
    {
        std::lock_guard<std::mutex> lock(sDataMapMutex_);
        auto cached = sDataMap_.find(key);
        if (cached != sDataMap_.end() && cached->second == value) return 0;
    }
    const int32_t result = saveDataToConfig(key, value);
    if (result == 0) {
        std::lock_guard<std::mutex> lock(sDataMapMutex_);
        sDataMap_[key] = value;
    }
    return result;
}

int32_t DataTransfer::getData(const std::string& key, std::string& value) {
    {
        std::lock_guard<std::mutex> lock(sDataMapMutex_);
        auto cached = sDataMap_.find(key);
        if (cached != sDataMap_.end()) {
            value = cached->second;
            return 0;
        }
    }
    return getDataFromConfig(key, value);
}

int32_t DataTransfer::saveDataToConfig(const std::string& key, const std::string& value) {
    const std::string name = settingName(key);
    if (!isSettingName(name)) return kKeyRefused;
    if (!sCreateDirectory(kStoreDirectory)) return kDirectoryMissing;
    storage::LockedFile file;
    const int32_t locked = file.acquire(kStorePath, LOCK_EX);
    if (locked != 0) return locked;
    const int32_t written = storage::replaceSetting(kStorePath, file.info(), name, value);
    const int32_t released = file.release();
    return written != 0 ? written : released;
}

int32_t DataTransfer::getDataFromConfig(const std::string& key, std::string& value) {
    const std::string name = settingName(key);
    if (!isSettingName(name)) return kKeyRefused;
    if (!sCreateDirectory(kStoreDirectory)) return kDirectoryMissing;
    storage::LockedFile file;
    const int32_t locked = file.acquire(kStorePath, LOCK_SH);
    if (locked != 0) return locked;
    value = ConfigUtils(kStorePath).getConfigFromKey(name);
    return file.release();
}

bool DataTransfer::sCreateDirectory(const std::string& path) {
    int error = path.empty() ? ENOENT : 0;
    // Each prefix that ends before a '/', then the whole path; "mkdir -p" with mode 0755.
    for (size_t end = 1; error == 0 && end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/') continue;
        if (path[end - 1] == '/') continue;  // the root, or a doubled or trailing '/'
        const std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0755) != 0) {
            const int failure = errno;
            if (!isDirectory(part)) error = failure;
        }
    }
    if (error == 0 && !isDirectory(path)) error = ENOTDIR;
    if (error == ENOSPC)
        detail::writeText("create directory " + path + ", No space left on device");
    return error == 0;
}

int32_t PluginTools::saveData(const std::string& key, const std::string& value) {
    return DataTransfer::saveData(key, value);
}

int32_t PluginTools::getData(const std::string& key, std::string& value) {
    return DataTransfer::getData(key, value);
}

}  // namespace router

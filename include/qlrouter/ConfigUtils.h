#pragma once

#include <qlrouter/detail/Config.h>

#include <boost/thread/mutex.hpp>
#include <libconfig.h++>
#include <string>

/// Reads and writes single top-level text settings of a libconfig file (the manifest, the
/// plug-in's key/value file). Holds no file state: every operation reads the file afresh.
/// The mutex serialises the operations of one object only; callers build one per use.
class ConfigUtils {
public:
    explicit ConfigUtils(const std::string& path) : path_(path) {}

    /// The top-level string setting `key`, or the empty text when the file is missing or
    /// unreadable, the setting is absent or is not a string.
    std::string getConfigFromKey(const std::string& key) {
        boost::mutex::scoped_lock lock(mutex_);
        return router::detail::ConfigSnapshot(path_).text(key);
    }

    /// Replaces the top-level setting `key` by the string `value`, or removes it when `value` is
    /// empty, and writes the whole file back. A missing or unreadable file is left alone.
    void setConfigToFile(const std::string& key, const std::string& value) {
        boost::mutex::scoped_lock lock(mutex_);
        try {
            libconfig::Config config;
            if (!router::detail::readConfig(config, path_)) return;
            router::detail::applySetting(config.getRoot(), key, value);
            config.writeFile(path_.c_str());
        } catch (...) {
        }
    }

private:
    boost::mutex mutex_;
    std::string path_;
};

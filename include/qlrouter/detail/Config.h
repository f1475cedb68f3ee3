#pragma once

#include <qlrouter/detail/Output.h>

#include <libconfig.h++>
#include <string>

// libconfig steps shared by ConfigUtils, the gated calls and the key/value store. Not part of
// the API.
namespace router::detail {

// Runs `read`, one libconfig read of a file or stream. Text that is not libconfig gives false and
// its "ParseException" line in `parseError`; a missing or unreadable file gives false alone.
template <typename Read>
inline bool readConfigWith(Read read, std::string& parseError) {
    try {
        read();
        return true;
    } catch (const libconfig::ParseException& e) {
        parseError = std::string("ParseException") + e.what();
    } catch (...) {
    }
    return false;
}

// The same, writing the "ParseException" line at once.
template <typename Read>
inline bool readConfigWith(Read read) {
    std::string parseError;
    if (readConfigWith(read, parseError)) return true;
    if (!parseError.empty()) writeLine(parseError);
    return false;
}

// Reads the file at `path` into `config`, as readConfigWith.
inline bool readConfig(libconfig::Config& config, const std::string& path) {
    return readConfigWith([&] { config.readFile(path.c_str()); });
}

// One reading of a libconfig file for a call that needs several of its settings: the file is
// opened and parsed once, and each lookup answers as a reading of its own would, the
// "ParseException" line included (once per lookup, when the file is not libconfig text).
class ConfigSnapshot {
public:
    explicit ConfigSnapshot(const std::string& path)
        : read_(readConfigWith([&] { config_.readFile(path.c_str()); }, parseError_)) {}
    ConfigSnapshot(const ConfigSnapshot&) = delete;
    ConfigSnapshot& operator=(const ConfigSnapshot&) = delete;

    // The top-level string setting `key`, or the empty text when the file was missing,
    // unreadable or not libconfig text, the setting is absent or is not a string.
    std::string text(const std::string& key) const {
        std::string value;
        try {
            if (!parseError_.empty()) writeLine(parseError_);
            if (read_) config_.getRoot().lookupValue(key, value);
        } catch (...) {
            value.clear();
        }
        return value;
    }

private:
    libconfig::Config config_;
    std::string parseError_;
    bool read_;
};

// Replaces the top-level setting `name` of `root` by the string `value`, or removes it when
// `value` is empty. Throws libconfig's exception for a name it refuses, after the removal.
inline void applySetting(libconfig::Setting& root, const std::string& name,
                         const std::string& value) {
    if (root.exists(name)) root.remove(name);
    if (!value.empty()) root.add(name, libconfig::Setting::TypeString) = value;
}

}  // namespace router::detail

#pragma once

#include <qlrouter/detail/Output.h>

#include <libconfig.h++>
#include <string>

// libconfig steps shared by ConfigUtils and the key/value store. Not part of the API.
namespace router::detail {

// Reads the file at `path` into `config`. A file that is not libconfig text writes the
// "ParseException" line and gives false; a missing or unreadable file gives false silently.
inline bool readConfig(libconfig::Config& config, const std::string& path) {
    try {
        config.readFile(path.c_str());
        return true;
    } catch (const libconfig::ParseException& e) {
        writeLine(std::string("ParseException") + e.what());
    } catch (...) {
    }
    return false;
}

// Replaces the top-level setting `name` of `root` by the string `value`, or removes it when
// `value` is empty. Throws libconfig's exception for a name it refuses, after the removal.
inline void applySetting(libconfig::Setting& root, const std::string& name,
                         const std::string& value) {
    if (root.exists(name)) root.remove(name);
    if (!value.empty()) root.add(name, libconfig::Setting::TypeString) = value;
}

}  // namespace router::detail

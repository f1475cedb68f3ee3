#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

// Static tool requests of the plug-in.
class QLROUTER_API PluginTools {
public:
    virtual ~PluginTools() = default;

    // --- Key/value store: the same operations as DataTransfer::saveData and getData. ---
    static int32_t saveData(const std::string& key, const std::string& value);
    static int32_t getData(const std::string& key, std::string& value);
};

}  // namespace router

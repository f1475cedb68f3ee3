#pragma once

#include <qlrouter/Export.h>

#include <string>

namespace router {

// Static tool requests of the plug-in.
class QLROUTER_API PluginTools {
public:
    virtual ~PluginTools() = default;
};

}  // namespace router

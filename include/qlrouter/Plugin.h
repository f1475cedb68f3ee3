#pragma once

#include <qlrouter/Export.h>

#include <string>

namespace router {

// The process-wide plug-in object.
class QLROUTER_API Plugin {
public:
    virtual ~Plugin() = default;
};

}  // namespace router

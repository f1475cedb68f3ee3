#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

// The process-wide plug-in object.
class QLROUTER_API Plugin {
  public:
    virtual ~Plugin() = default;

    // Push.
    // Sends a push message with `title` and `description` for this plug-in (request 646), named
    // by the manifest's "plugin_id", "name" and "control_url". The reply is dropped: always 0.
    int32_t sendPush(const std::string& title, const std::string& description);
};

}  // namespace router

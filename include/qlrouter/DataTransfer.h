#pragma once

#include <qlrouter/Export.h>

#include <string>

namespace router {

// Static operations: the data-transfer endpoint, the key/value store, media and device id.
class QLROUTER_API DataTransfer {
  public:
    virtual ~DataTransfer() = default;

    // --- Device identity ---

    // The router's device id (request 1103), or the empty text when the manifest has no plug-in
    // id (nothing sent), PluginCenter cannot be reached or the reply holds no text "deviceid".
    // Writes "getDeviceId begin ", "getDeviceId pluginid is " and, once a reply object has come,
    // "getDeviceId deviceId is " lines.
    static std::string getDeviceId();
};

}  // namespace router

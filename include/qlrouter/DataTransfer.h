#pragma once

#include <qlrouter/Export.h>
#include <qlrouter/MediaFile.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace router {

// Static operations: the data-transfer endpoint, the key/value store, media and device id.
class QLROUTER_API DataTransfer {
  public:
    virtual ~DataTransfer() = default;

    // Media library.
    // One page of `category` from DataCenter (request 55), appended to `files` as records of the
    // category's class, paths as the app sees them. The caller advances `cursor` itself.
    // Returns 0, or 4 when the reply is not JSON (a failed call included; `files` unchanged).
    // A value outside MediaCategory is sent with an empty "category" and yields no records.
    static int32_t getMediaFiles(MediaCategory category, long cursor, long count, long ts,
                                 std::vector<boost::shared_ptr<MediaFile>>& files);

    // Device identity.
    // The router's device id (request 1103), or the empty text when the manifest has no plug-in
    // id (nothing sent), PluginCenter cannot be reached or the reply holds no text "deviceid".
    // Writes "getDeviceId begin ", "getDeviceId pluginid is " and, once a reply object has come,
    // "getDeviceId deviceId is " lines.
    static std::string getDeviceId();
};

}  // namespace router

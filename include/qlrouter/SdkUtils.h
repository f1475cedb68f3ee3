#pragma once

#include <qlrouter/DeviceInfo.h>
#include <qlrouter/Export.h>

#include <cstdint>
#include <string>
#include <vector>

namespace router {

class QLROUTER_API SdkUtils {
public:
    virtual ~SdkUtils() = default;

    /// Parses the web API's device-list reply into `devices`, which is emptied first: one record
    /// per entry of "list", in order, an absent or non-text "ip" or "mac" giving empty text.
    /// Returns 0, or 12 when the reply is not JSON or its "code" is absent, not an integer or
    /// nonzero. A reply without a "list" array gives 0 and no records.
    static int32_t sParseDeviceInfo(const std::string& reply, std::vector<DeviceInfo>& devices);
};

}  // namespace router

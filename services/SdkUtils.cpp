/*
 * Parses the device list reply into address records, telling an unusable reply from a usable one
 * without devices.
 */
#include <qlrouter/SdkUtils.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/ReplyMembers.h>
#include <qlrouter/detail/ResultCodes.h>

namespace router {

using detail::asArray;
using detail::asInteger;
using detail::asText;
using detail::readMembers;

int32_t SdkUtils::sParseDeviceInfo(const std::string& reply, std::vector<DeviceInfo>& devices) {
    // Done before parsing, so a failed call leaves the vector empty, not holding stale devices.
    devices.clear();
    detail::JsonPtr parsed = detail::parseJson(reply);
    if (!parsed) {
        detail::writeText("parseDeviceInfo. json is null");
        return detail::codes::device::kListUnusable;
    }
    // Strict: only a JSON integer "code" 0 makes the reply usable.
    int64_t code = 0;
    if (readMembers(parsed.get(), {asInteger("code", code)}) == 0 || code != 0) {
        return detail::codes::device::kListUnusable;
    }

    json_object* list = nullptr;
    // A reply with code 0 but no "list" array counts as success with no devices.
    if (readMembers(parsed.get(), {asArray("list", list)}) == 0) return 0;
    const size_t count = json_object_array_length(list);
    detail::writeLine("array lenght is :" + std::to_string(count));
    devices.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        DeviceInfo device;
        readMembers(json_object_array_get_idx(list, i),
                    {asText("ip", device.ip), asText("mac", device.mac)});
        // Added even when "ip" or "mac" is missing, so the vector ends with one record per array
        // element.
        devices.push_back(device);
    }
    return 0;
}

}  // namespace router

#include <qlrouter/JsonHelper.h>
#include <qlrouter/SdkUtils.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/ResultCodes.h>

#include <iostream>

namespace router {

int32_t SdkUtils::sParseDeviceInfo(const std::string& reply, std::vector<DeviceInfo>& devices) {
    devices.clear();
    detail::JsonPtr parsed = detail::parseJson(reply);
    if (!parsed) {
        detail::writeText("parseDeviceInfo. json is null");
        return detail::codes::device::kListUnusable;
    }
    json_object* code = detail::member(parsed.get(), "code");
    if (!json_object_is_type(code, json_type_int) || json_object_get_int64(code) != 0)
        return detail::codes::device::kListUnusable;

    json_object* list = detail::member(parsed.get(), "list");
    if (!json_object_is_type(list, json_type_array)) return 0;
    const size_t count = json_object_array_length(list);
    detail::writeLine("array lenght is :" + std::to_string(count));
    devices.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(list, i);
        devices.push_back(DeviceInfo{JsonHelper::parseJsonString(entry, "ip"),
                                     JsonHelper::parseJsonString(entry, "mac")});
    }
    return 0;
}

}  // namespace router

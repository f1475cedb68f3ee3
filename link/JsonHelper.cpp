#include <qlrouter/JsonHelper.h>
#include <qlrouter/detail/Json.h>

std::string JsonHelper::parseJsonString(json_object* object, const std::string& key) {
    json_object* value = router::detail::member(object, key.c_str());
    if (!json_object_is_type(value, json_type_string)) return std::string();
    return std::string(json_object_get_string(value),
                       static_cast<size_t>(json_object_get_string_len(value)));
}

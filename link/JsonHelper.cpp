#include <qlrouter/JsonHelper.h>
#include <qlrouter/detail/Json.h>

std::string JsonHelper::parseJsonString(json_object* object, const std::string& key) {
    std::string value;
    router::detail::textMember(object, key.c_str(), value);
    return value;
}

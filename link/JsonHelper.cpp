/*
 * Gives a JSON string member's bytes, or the empty text when missing or of another type.
 */
#include <qlrouter/JsonHelper.h>
#include <qlrouter/detail/ReplyMembers.h>

std::string JsonHelper::parseJsonString(json_object* object, const std::string& key) {
    std::string value;
    router::detail::readMembers(object, {router::detail::asText(key.c_str(), value)});
    return value;
}

#pragma once

#include <qlrouter/detail/Json.h>

#include <string>
#include <vector>

namespace testing_support {

// The members of a JSON object text in their order, one "key=value" each: a string member shows
// its raw text in double quotes (no escaping), any other member its JSON text. A text that is not
// a JSON object gives the one entry "<not an object>". Lets a test state a request's members,
// their order and their JSON types in one comparison.
inline std::vector<std::string> jsonMembers(const std::string& text) {
    router::detail::JsonPtr object = router::detail::parseJson(text);
    if (!json_object_is_type(object.get(), json_type_object)) return {"<not an object>"};
    std::vector<std::string> members;
    json_object_object_foreach(object.get(), key, value) {
        if (json_object_is_type(value, json_type_string)) {
            members.push_back(std::string(key) + "=\"" +
                              std::string(json_object_get_string(value),
                                          static_cast<size_t>(json_object_get_string_len(value))) +
                              "\"");
        } else {
            members.push_back(std::string(key) + "=" + json_object_to_json_string(value));
        }
    }
    return members;
}

// The raw text of the string member `key` of a JSON object text; "<absent>" when there is none.
inline std::string jsonText(const std::string& text, const char* key) {
    router::detail::JsonPtr object = router::detail::parseJson(text);
    json_object* value = router::detail::member(object.get(), key);
    if (!json_object_is_type(value, json_type_string)) return "<absent>";
    return std::string(json_object_get_string(value),
                       static_cast<size_t>(json_object_get_string_len(value)));
}

}  // namespace testing_support

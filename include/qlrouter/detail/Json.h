#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <string>

// json-c helpers shared by the inline headers and the library's sources. Not part of the API.
namespace router::detail {

struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
// Owns one json-c reference; released on every path.
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

// Parses a reply text; a text that is not JSON (the empty text included) gives no object.
inline JsonPtr parseJson(const std::string& text) {
    return JsonPtr(json_tokener_parse(text.c_str()));
}

// A member of an object, or null for a missing member or a value that is not an object.
inline json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// The bytes of a JSON string value, NUL bytes included.
inline std::string stringBytes(json_object* text) {
    return std::string(json_object_get_string(text),
                       static_cast<size_t>(json_object_get_string_len(text)));
}

// Builds a JSON object member by member, in the order they are added.
class JsonObject {
public:
    JsonObject() : object_(json_object_new_object()) {}

    JsonObject& add(const char* key, const std::string& value) {
        return put(key, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
    }
    JsonObject& add(const char* key, const char* value) { return add(key, std::string(value)); }
    JsonObject& add(const char* key, int32_t value) { return put(key, json_object_new_int(value)); }
    JsonObject& add(const char* key, bool value) {
        return put(key, json_object_new_boolean(value));
    }
    // Takes ownership of a member built by the caller (an array, a nested object).
    JsonObject& put(const char* key, json_object* value) {
        json_object_object_add(object_.get(), key, value);
        return *this;
    }

    // json-c's default conversion.
    std::string text() const { return json_object_to_json_string(object_.get()); }

private:
    JsonPtr object_;
};

// Builds a request object; "api" is always its first member.
class JsonRequest : public JsonObject {
public:
    explicit JsonRequest(int32_t api) { add("api", api); }
};

}  // namespace router::detail

/*
 * Wraps json-c for reading requests and settings and for building replies and saved state. The
 * readers all go through `member`: the lenient ones turn a member of the wrong type into no value,
 * the strict ones throw a ModelError that names the place. JSON null is a null pointer in json-c,
 * so a null member reads as absent in both. What a reader returns as a json_object pointer still
 * belongs to its parent, while a newly built value belongs to the caller until `set` or `push`
 * hands it on.
 */
#include "sim/model/ModelJson.h"

#include <algorithm>
#include <cctype>

namespace sim::model {

namespace {

// The null case comes up for array items: readStrings passes on an item that is JSON null, which
// has no object to ask for its type.
std::string typeName(json_object* value) {
    return value ? json_type_to_name(json_object_get_type(value)) : "null";
}

// Builds the full path of the member, for example "state.proxies.thirdParty.open must be true or
// false, not int".
[[noreturn]] void wrongType(const std::string& where, const char* key, const char* wanted,
                            json_object* value) {
    throw ModelError(where + "." + key + " must be " + wanted + ", not " + typeName(value));
}

}  // namespace

// The result is borrowed: it lives as long as `object` does and must not be put in a JsonPtr. A
// missing member and one holding JSON null both come back as null.
json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// The text is read as a C string, so it ends at the first zero byte. For `{"api":622} tail` the
// object is returned and the tail ignored.
JsonPtr parseLenient(const std::string& text) { return JsonPtr(json_tokener_parse(text.c_str())); }

JsonPtr parseStrict(const std::string& text, std::string* error) {
    json_tokener* tokener = json_tokener_new();
    if (!tokener) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    JsonPtr value(json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size())));
    // The status and the end position live in the tokener, so both are copied out before it is
    // freed.
    const json_tokener_error status = json_tokener_get_error(tokener);
    const size_t used = json_tokener_get_parse_end(tokener);
    json_tokener_free(tokener);
    if (status != json_tokener_success || !value) {
        if (error) {
            *error = status == json_tokener_continue ? "the text ends inside a JSON value"
                                                     : json_tokener_error_desc(status);
        }
        return nullptr;
    }
    // The parser stops after the first complete value, so the rest is checked here: `{}` followed
    // by a newline passes, `{} x` is refused at the x.
    for (size_t i = used; i < text.size(); ++i) {
        // The cast matters: isspace is undefined for negative values, which bytes above 127 have
        // where char is signed.
        if (!std::isspace(static_cast<unsigned char>(text[i]))) {
            if (error) *error = "unexpected text after the JSON value";
            return nullptr;
        }
    }
    return value;
}

JsonPtr newObject() { return JsonPtr(json_object_new_object()); }
JsonPtr newArray() { return JsonPtr(json_object_new_array()); }
// Passing the length keeps zero bytes inside the text, which a C string call would cut off.
json_object* newString(const std::string& text) {
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

void set(json_object* object, const char* key, json_object* value) {
    json_object_object_add(object, key, value);
}
void set(json_object* object, const char* key, const std::string& text) {
    set(object, key, newString(text));
}
// Needed beside the std::string overload: a string literal converts to bool by a built-in
// conversion, which C++ prefers to building a std::string, so without this overload literals would
// be stored as true.
void set(json_object* object, const char* key, const char* text) {
    set(object, key, std::string(text));
}
void set(json_object* object, const char* key, int64_t number) {
    set(object, key, json_object_new_int64(number));
}
// Without this overload a plain int would be ambiguous between the int64_t, bool and double ones.
void set(json_object* object, const char* key, int number) {
    set(object, key, json_object_new_int(number));
}
void set(json_object* object, const char* key, bool flag) {
    set(object, key, json_object_new_boolean(flag));
}
void set(json_object* object, const char* key, double number) {
    set(object, key, json_object_new_double(number));
}
void push(json_object* array, json_object* value) { json_object_array_add(array, value); }

// The text json-c returns belongs to `value` and goes away with it, so it is copied into the
// result. The no-slash-escape flag keeps "/" as it is instead of writing "\/", which matters for
// urls and paths.
std::string compact(json_object* value) {
    return json_object_to_json_string_ext(value,
                                          JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::string pretty(json_object* value) {
    return json_object_to_json_string_ext(
        value, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE);
}

bool isObject(json_object* value) { return json_object_is_type(value, json_type_object); }
bool isArray(json_object* value) { return json_object_is_type(value, json_type_array); }

std::optional<std::string> stringMember(json_object* object, const char* key) {
    json_object* value = member(object, key);
    // json_object_is_type accepts a null pointer, so a missing member needs no check of its own
    // here or in the readers below.
    if (!json_object_is_type(value, json_type_string)) return std::nullopt;
    return std::string(json_object_get_string(value),
                       static_cast<size_t>(json_object_get_string_len(value)));
}

std::optional<int64_t> intMember(json_object* object, const char* key) {
    json_object* value = member(object, key);
    if (!json_object_is_type(value, json_type_int)) return std::nullopt;
    return json_object_get_int64(value);
}

std::optional<bool> boolMember(json_object* object, const char* key) {
    json_object* value = member(object, key);
    if (!json_object_is_type(value, json_type_boolean)) return std::nullopt;
    return json_object_get_boolean(value) != 0;
}

// A boolean is tried first, then an integer: true and 2 give true, while 0, the string "true" and
// a missing member give false.
bool flagMember(json_object* object, const char* key) {
    if (std::optional<bool> flag = boolMember(object, key)) return *flag;
    if (std::optional<int64_t> number = intMember(object, key)) return *number != 0;
    return false;
}

std::string readString(json_object* object, const char* key, const std::string& fallback,
                       const std::string& where) {
    json_object* value = member(object, key);
    if (!value) return fallback;
    if (!json_object_is_type(value, json_type_string)) wrongType(where, key, "a string", value);
    return std::string(json_object_get_string(value),
                       static_cast<size_t>(json_object_get_string_len(value)));
}

int64_t readInt(json_object* object, const char* key, int64_t fallback, const std::string& where) {
    json_object* value = member(object, key);
    if (!value) return fallback;
    // No rounding is done: 2.0 is a double to json-c and is refused like any other wrong type.
    if (!json_object_is_type(value, json_type_int)) wrongType(where, key, "an integer", value);
    return json_object_get_int64(value);
}

bool readBool(json_object* object, const char* key, bool fallback, const std::string& where) {
    json_object* value = member(object, key);
    if (!value) return fallback;
    if (!json_object_is_type(value, json_type_boolean))
        wrongType(where, key, "true or false", value);
    return json_object_get_boolean(value) != 0;
}

double readNumber(json_object* object, const char* key, double fallback, const std::string& where) {
    json_object* value = member(object, key);
    if (!value) return fallback;
    // Both number types are accepted, so a setting may be written as 50 or as 94.2.
    if (!json_object_is_type(value, json_type_int) && !json_object_is_type(value, json_type_double))
        wrongType(where, key, "a number", value);
    return json_object_get_double(value);
}

json_object* readObject(json_object* object, const char* key, const std::string& where) {
    json_object* value = member(object, key);
    if (value && !isObject(value)) wrongType(where, key, "an object", value);
    return value;
}

json_object* readArray(json_object* object, const char* key, const std::string& where) {
    json_object* value = member(object, key);
    if (value && !isArray(value)) wrongType(where, key, "an array", value);
    return value;
}

// An absent array gives an empty list. One item of another type fails the whole read, and the
// error carries its index, as in "args[1] must be a string, not int".
std::vector<std::string> readStrings(json_object* object, const char* key,
                                     const std::string& where) {
    std::vector<std::string> texts;
    json_object* array = readArray(object, key, where);
    const size_t count = array ? json_object_array_length(array) : 0;
    for (size_t i = 0; i < count; ++i) {
        json_object* item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) {
            throw ModelError(where + "." + key + "[" + std::to_string(i) +
                             "] must be a string, not " + typeName(item));
        }
        texts.push_back(textOf(item));
    }
    return texts;
}

void checkMembers(json_object* object, const std::vector<std::string>& known,
                  const std::string& where) {
    // Anything but an object passes silently; its type is left to the reader or caller that needs
    // an object.
    if (!isObject(object)) return;
    json_object_object_foreach(object, key, value) {
        (void)value;
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string list;
            // The known names are listed in the error, as in `state.proxies: unknown member "x"
            // (known: revproxy, thirdParty)`.
            for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
            throw ModelError(where + ": unknown member \"" + key + "\" (known: " + list + ")");
        }
    }
}

// A string comes back without quotes or escapes, so the string "5" and the number 5 both give 5.
std::string textOf(json_object* value) {
    if (json_object_is_type(value, json_type_string)) {
        return std::string(json_object_get_string(value),
                           static_cast<size_t>(json_object_get_string_len(value)));
    }
    const char* text = json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
    return text ? text : "";
}

}  // namespace sim::model

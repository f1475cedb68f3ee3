/*
 * Parses JSON strictly and checks whether one value holds another. jsonHolds starts holds at the
 * root; it walks the expected value recursively and carries a Place along, which builds the path
 * for the message and remembers whether a token member was entered. The first difference fills
 * where and ends the walk. For expected {"a":[1,2]} and actual {"a":[1,3]} it reads ".a[1]:
 * expected 2, got 3".
 */
#include "sim/cli/JsonSubset.h"

#include <cstring>

#include "sim/cli/Redaction.h"

namespace sim::cli {
namespace {

// Where the two differ: the place, and the values unless they are within a token member.
struct Place {
    // Empty at the root, which the messages call "the reply".
    std::string path;
    // Once true it stays true for everything nested below, so an object or array under "token" is
    // hidden too.
    bool secret = false;
};

std::string shown(json_object* value, bool secret) {
    if (secret) return kRedacted;
    return value == nullptr ? "null"
                            : json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
}

// Returns false in every case, so that a caller can report the difference and fail in one
// statement.
bool differ(const Place& at, json_object* actual, json_object* expected, std::string& where) {
    where = (at.path.empty() ? std::string("the reply") : at.path) + ": expected " +
            shown(expected, at.secret) + ", got " + shown(actual, at.secret);
    return false;
}

bool holds(json_object* actual, json_object* expected, const Place& at, std::string& where) {
    json_type type = json_object_get_type(expected);
    // Types must match before values are compared: an expected 1 does not hold for an actual 1.0,
    // as one is an int and the other a double.
    if (json_object_get_type(actual) != type) return differ(at, actual, expected, where);
    switch (type) {
        case json_type_null:
            return true;
        case json_type_boolean:
            if (json_object_get_boolean(actual) == json_object_get_boolean(expected)) return true;
            return differ(at, actual, expected, where);
        case json_type_int:
            if (json_object_get_int64(actual) == json_object_get_int64(expected)) return true;
            return differ(at, actual, expected, where);
        case json_type_double:
            if (json_object_get_double(actual) == json_object_get_double(expected)) return true;
            return differ(at, actual, expected, where);
        case json_type_string:
            // Length and bytes are compared instead of C strings, because a JSON string may
            // contain a NUL character that would end a strcmp early.
            if (json_object_get_string_len(actual) == json_object_get_string_len(expected) &&
                std::memcmp(json_object_get_string(actual), json_object_get_string(expected),
                            static_cast<size_t>(json_object_get_string_len(actual))) == 0)
                return true;
            return differ(at, actual, expected, where);
        case json_type_array: {
            size_t count = json_object_array_length(expected);
            // Unlike objects, arrays allow no extra elements. The count is checked first, so the
            // index below is valid in both.
            if (json_object_array_length(actual) != count) {
                where = (at.path.empty() ? std::string("the reply") : at.path) + ": expected " +
                        std::to_string(count) + " elements, got " +
                        std::to_string(json_object_array_length(actual));
                return false;
            }
            for (size_t index = 0; index < count; ++index) {
                if (!holds(json_object_array_get_idx(actual, index),
                           json_object_array_get_idx(expected, index),
                           {at.path + "[" + std::to_string(index) + "]", at.secret}, where))
                    return false;
            }
            return true;
        }
        case json_type_object: {
            // Only the expected members are visited, so additional ones in actual pass unnoticed.
            json_object_object_foreach(expected, key, value) {
                json_object* member = nullptr;
                Place place{at.path + "." + key, at.secret || std::strcmp(key, "token") == 0};
                // The return value tells a missing member from one that is null: both leave member
                // as nullptr, but a null member is found and goes on to the type check.
                if (!json_object_object_get_ex(actual, key, &member)) {
                    where = place.path + ": missing";
                    return false;
                }
                if (!holds(member, value, place, where)) return false;
            }
            return true;
        }
    }
    return differ(at, actual, expected, where);
}

}  // namespace

// The value is left empty on each failure, so the caller never keeps an earlier one by mistake.
bool parseWholeJson(const std::string& text, OwnedJson& value, std::string& problem, int depth) {
    json_tokener* tokener = json_tokener_new_ex(depth);
    if (tokener == nullptr) {
        problem = "out of memory";
        value.reset();
        return false;
    }
    // Strict: no trailing commas, single quotes or text after the value. The terminating NUL is
    // passed too, so that a bare number or word at the end is complete.
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    value.reset(json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size() + 1)));
    // The error has to be asked for, since a nullptr from the parser stands for the valid text
    // "null" as well as for a failure. It is read before the tokener is freed.
    json_tokener_error error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    if (error == json_tokener_success) return true;
    problem = json_tokener_error_desc(error);
    value.reset();
    return false;
}

bool jsonHolds(json_object* actual, json_object* expected, std::string& where) {
    return holds(actual, expected, Place{}, where);
}

}  // namespace sim::cli

#pragma once

#include <json-c/json.h>
#include <qlrouter/detail/Json.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>

// The one reader of reply members: the caller states a table of rows, each naming a member, the
// type it takes and the variable it fills, and reads them in one call (after libubox's
// blobmsg_policy and blobmsg_parse). A row is read only when its member is present with a value
// of the row's type; a missing member, JSON null and a value of another type leave the variable
// as it was. Not part of the API.
namespace router::detail {

// What a row takes from its member.
enum class MemberType {
    kString,    // a JSON string only: its bytes, NUL bytes included
    kAnyText,   // any value: a string's bytes, json-c's text for any other value
    kNumber,    // any value, as json-c's lenient 64-bit integer reading takes it ("7" reads 7)
    kNumber32,  // the same with json-c's 32-bit reading
    kInteger,   // a JSON integer only, 64-bit
    kFlag,      // a JSON boolean, or an integer (nonzero is true)
    kArray,     // a JSON array, borrowed from the reply
    kValue,     // any value, borrowed from the reply
};

// One row of a table; made by the functions below, which pair each type with its variable.
struct ReplyMember {
    const char* name;
    MemberType type;
    std::variant<std::string*, int32_t*, int64_t*, bool*, json_object**> target;
};

inline ReplyMember asText(const char* name, std::string& target) {
    return {name, MemberType::kString, &target};
}
inline ReplyMember asAnyText(const char* name, std::string& target) {
    return {name, MemberType::kAnyText, &target};
}
inline ReplyMember asNumber(const char* name, int64_t& target) {
    return {name, MemberType::kNumber, &target};
}
inline ReplyMember asNumber(const char* name, int32_t& target) {
    return {name, MemberType::kNumber32, &target};
}
inline ReplyMember asInteger(const char* name, int64_t& target) {
    return {name, MemberType::kInteger, &target};
}
inline ReplyMember asFlag(const char* name, bool& target) {
    return {name, MemberType::kFlag, &target};
}
inline ReplyMember asArray(const char* name, json_object*& target) {
    return {name, MemberType::kArray, &target};
}
inline ReplyMember asValue(const char* name, json_object*& target) {
    return {name, MemberType::kValue, &target};
}

// The text of any value: a string's bytes, json-c's text for any other value.
inline std::string valueText(json_object* value) {
    if (json_object_is_type(value, json_type_string)) return stringBytes(value);
    const char* text = json_object_get_string(value);
    return text ? std::string(text) : std::string();
}

// Reads one row from its member's value; false when the value is missing (null) or of another
// type.
inline bool readValue(json_object* value, const ReplyMember& row) {
    if (value == nullptr) return false;
    switch (row.type) {
        case MemberType::kString:
            if (!json_object_is_type(value, json_type_string)) return false;
            *std::get<std::string*>(row.target) = stringBytes(value);
            return true;
        case MemberType::kAnyText:
            *std::get<std::string*>(row.target) = valueText(value);
            return true;
        case MemberType::kNumber:
            *std::get<int64_t*>(row.target) = json_object_get_int64(value);
            return true;
        case MemberType::kNumber32:
            *std::get<int32_t*>(row.target) = json_object_get_int(value);
            return true;
        case MemberType::kInteger:
            if (!json_object_is_type(value, json_type_int)) return false;
            *std::get<int64_t*>(row.target) = json_object_get_int64(value);
            return true;
        case MemberType::kFlag:
            if (json_object_is_type(value, json_type_boolean)) {
                *std::get<bool*>(row.target) = json_object_get_boolean(value);
            } else if (json_object_is_type(value, json_type_int)) {
                *std::get<bool*>(row.target) = json_object_get_int64(value) != 0;
            } else {
                return false;
            }
            return true;
        case MemberType::kArray:
            if (!json_object_is_type(value, json_type_array)) return false;
            *std::get<json_object**>(row.target) = value;
            return true;
        case MemberType::kValue:
            *std::get<json_object**>(row.target) = value;
            return true;
    }
    return false;
}

// Reads one row; false when its member is missing, null or of another type.
inline bool readMember(json_object* object, const ReplyMember& row) {
    return readValue(member(object, row.name), row);
}

// A table of up to kWalkedRows rows is matched in one walk over an object of up to
// kWalkedMembers members (a list entry, a small reply), which costs less than hashing every
// row's name for a lookup; larger ones are looked up row by row.
constexpr size_t kWalkedRows = 8;
constexpr int kWalkedMembers = 12;

// Reads every row of `table` from `object`, in the table's order; anything but a JSON object
// (null included) has no members. Returns how many rows were read.
inline int readMembers(json_object* object, std::initializer_list<ReplyMember> table) {
    if (!json_object_is_type(object, json_type_object)) return 0;
    json_object* found[kWalkedRows] = {};
    const bool walk = table.size() > 1 && table.size() <= kWalkedRows &&
                      json_object_object_length(object) <= kWalkedMembers;
    if (walk) {
        // An object's keys are unique (json-c keeps the last of duplicates), so each row finds
        // at most one member and the walk ends once every row has found its own.
        size_t matched = 0;
        for (lh_entry* entry = lh_table_head(json_object_get_object(object));
             entry != nullptr && matched < table.size(); entry = lh_entry_next(entry)) {
            const char* key = static_cast<const char*>(lh_entry_k(entry));
            size_t row = 0;
            for (const ReplyMember& candidate : table) {
                if (key[0] == candidate.name[0] && std::strcmp(key, candidate.name) == 0) {
                    found[row] = static_cast<json_object*>(lh_entry_v(entry));
                    ++matched;
                }
                ++row;
            }
        }
    }
    int read = 0;
    size_t row = 0;
    for (const ReplyMember& candidate : table) {
        json_object* value = walk ? found[row++] : member(object, candidate.name);
        if (readValue(value, candidate)) ++read;
    }
    return read;
}

// The lenient integer "code" of a reply: 0 when missing or when the reply is not an object.
inline int32_t replyCode(json_object* reply) {
    int32_t code = 0;
    readMembers(reply, {asNumber("code", code)});
    return code;
}

}  // namespace router::detail

#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Small json-c helpers for the emulated router and the simulator around it, its own (a test
// double shares no code with what it tests). Every object is owned by a JsonPtr or handed to a
// parent with `set`/`push`, which take ownership.
namespace sim::model {

struct JsonRelease {
    void operator()(json_object* value) const { json_object_put(value); }
};
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

// A member of an object; null when it is missing or `object` is no object.
json_object* member(json_object* object, const char* key);

// As a router service reads a request: the JSON value at the start of the text, whatever
// follows it; null for a text that is no JSON.
JsonPtr parseLenient(const std::string& text);

// A readable failure of a config file or an imported state; the text names the member.
struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a whole text as one JSON value: trailing non-blank bytes are an error. No value on
// failure; `error` then says why.
JsonPtr parseStrict(const std::string& text, std::string* error = nullptr);

JsonPtr newObject();
JsonPtr newArray();
json_object* newString(const std::string& text);

// Adds `value` (owned) under `key`; a null value adds JSON null.
void set(json_object* object, const char* key, json_object* value);
void set(json_object* object, const char* key, const std::string& text);
void set(json_object* object, const char* key, const char* text);
void set(json_object* object, const char* key, int64_t number);
void set(json_object* object, const char* key, int number);
void set(json_object* object, const char* key, bool flag);
void set(json_object* object, const char* key, double number);
void push(json_object* array, json_object* value);

// Compact text (for replies) and indented text (for exported state).
std::string compact(json_object* value);
std::string pretty(json_object* value);

bool isObject(json_object* value);
bool isArray(json_object* value);

// Lenient readers for requests: a member of another type reads as absent.
std::optional<std::string> stringMember(json_object* object, const char* key);
std::optional<int64_t> intMember(json_object* object, const char* key);
std::optional<bool> boolMember(json_object* object, const char* key);
// A request flag sent as a JSON boolean or as an integer (0 is false).
bool flagMember(json_object* object, const char* key);

// Strict readers for config files and imported state: an absent member gives the fallback, a
// member of the wrong type throws ModelError naming `where`.`key`.
std::string readString(json_object* object, const char* key, const std::string& fallback,
                       const std::string& where);
int64_t readInt(json_object* object, const char* key, int64_t fallback, const std::string& where);
bool readBool(json_object* object, const char* key, bool fallback, const std::string& where);
double readNumber(json_object* object, const char* key, double fallback, const std::string& where);
// The member when it is an object (or null when absent); another type throws.
json_object* readObject(json_object* object, const char* key, const std::string& where);
json_object* readArray(json_object* object, const char* key, const std::string& where);
std::vector<std::string> readStrings(json_object* object, const char* key,
                                     const std::string& where);
// Throws when `object` has a member whose name is not in `known` (catches misspelt settings).
void checkMembers(json_object* object, const std::vector<std::string>& known,
                  const std::string& where);

// The text of a JSON value: a string's bytes, json-c's text for anything else.
std::string textOf(json_object* value);

}  // namespace sim::model

#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>

namespace sim::cli {

struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using OwnedJson = std::unique_ptr<json_object, JsonRelease>;

// The whole text as one JSON value (null is held as nullptr), nested at most `depth` deep;
// false, with the reason in `problem`, when it is not one.
bool parseWholeJson(const std::string& text, OwnedJson& value, std::string& problem,
                    int depth = JSON_TOKENER_DEFAULT_DEPTH);

// Whether `actual` holds `expected`: an object every member of expected's (in any order, others
// beside them allowed), an array as many elements each holding expected's in turn, anything else
// the same type and value. When not, `where` names the first place that differs and how (with
// <token> for values within a member named "token").
bool jsonHolds(json_object* actual, json_object* expected, std::string& where);

}  // namespace sim::cli

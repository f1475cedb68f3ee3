#pragma once

#include <json-c/json.h>
#include <qlrouter/Export.h>

#include <string>

class QLROUTER_API JsonHelper {
public:
    /// The text of the member `key` when `object` is not null and the member is a JSON string;
    /// otherwise the empty text. Never fails.
    static std::string parseJsonString(json_object* object, const std::string& key);
};

#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/model/ModelConfig.h"
#include "sim/model/ModelJson.h"

// What every emulated area shares: the settings, and the notes a request leaves for the log.
namespace sim::model {

using Notes = std::vector<std::string>;

// Replies of the emulation. A refusal says what was not emulated, for the app's developer.
std::string okReply();
std::string codeReply(int64_t code, const std::string& message);
std::string notEmulated(const std::string& what);

// A short hexadecimal digest of `text` that stays the same from run to run (FNV-1a, 64 bits).
std::string stableHash(const std::string& text);

// Keeps the newest `limit` entries of a record list.
template <typename List>
void trim(List& list, int64_t limit) {
    while (static_cast<int64_t>(list.size()) > limit) list.erase(list.begin());
}

}  // namespace sim::model

#pragma once

#include <cstdint>
#include <string>

namespace sim::console {

// One event of a text/event-stream: "event: NAME", "id: ID" when not 0, and a "data: " line for
// each line of `data` (the browser joins them again with line ends), then the blank line.
std::string serverSentEvent(const std::string& name, const std::string& data, uint64_t id = 0);

}  // namespace sim::console

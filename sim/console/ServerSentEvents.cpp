/*
 * Writes one event as text, cutting the data at line ends so that none of it reads as another
 * field.
 */
#include "sim/console/ServerSentEvents.h"

namespace sim::console {

std::string serverSentEvent(const std::string& name, const std::string& data, uint64_t id) {
    std::string event = "event: " + name + "\n";
    if (id != 0) event += "id: " + std::to_string(id) + "\n";
    size_t at = 0;
    for (;;) {
        size_t end = data.find('\n', at);
        std::string line = data.substr(at, end == std::string::npos ? end : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        event += "data: " + line + "\n";
        // The check comes after the append, so empty data still gives one "data: " line.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return event + "\n";
}

}  // namespace sim::console

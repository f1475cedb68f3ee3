#pragma once

#include <cstdint>
#include <string>

namespace sim::console {

// Whether a request to the console may be served: its Host is the console's own address
// (127.0.0.1:PORT) and its Origin, when it has one, the console's own origin. A page of another
// site that a browser shows may send requests to the console, but with its own Origin; a name of
// another site that resolves to 127.0.0.1 (DNS rebinding) arrives with its own Host.
bool fromOwnPage(const std::string& host, const std::string* origin, uint16_t port);

}  // namespace sim::console

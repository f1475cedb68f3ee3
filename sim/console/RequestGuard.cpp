/*
 * Compares Host and Origin as exact text: "localhost:PORT" is refused, and a null origin means the
 * header was absent.
 */
#include "sim/console/RequestGuard.h"

namespace sim::console {

bool fromOwnPage(const std::string& host, const std::string* origin, uint16_t port) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    return host == own && (origin == nullptr || *origin == "http://" + own);
}

}  // namespace sim::console

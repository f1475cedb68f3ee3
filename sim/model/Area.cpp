/*
 * Builds the small JSON replies and the text digest that the emulated areas share.
 */
#include "sim/model/Area.h"

namespace sim::model {

std::string okReply() { return "{\"code\":0}"; }

std::string codeReply(int64_t code, const std::string& message) {
    JsonPtr reply = newObject();
    set(reply.get(), "code", code);
    set(reply.get(), "msg", message);
    return compact(reply.get());
}

std::string notEmulated(const std::string& what) { return codeReply(-1, "not emulated: " + what); }

std::string stableHash(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    // Read as unsigned char so that bytes above 127 hash alike whether char is signed or not.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string digest(16, '0');
    // Filled from the right, so leading zeros stay: 0x1f ends as fourteen zeros and "1f".
    for (int i = 15; i >= 0; --i, hash >>= 4) digest[static_cast<size_t>(i)] = kHex[hash & 15];
    return digest;
}

}  // namespace sim::model

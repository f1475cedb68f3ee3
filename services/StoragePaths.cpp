/*
 * Translates storage path prefixes between the app's view and DataCenter's, and detects ".."
 * segments.
 */
#include "services/StoragePaths.h"

#include <qlrouter/Constants.h>

#include <cstring>

namespace router::detail {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix is compared as far as it goes and so differs; nothing is
    // thrown.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string replacePrefix(const std::string& path, const char* prefix, const char* replacement) {
    return replacement + path.substr(std::strlen(prefix));
}

}  // namespace

std::string toServicePath(const std::string& path, const std::string& appRoot) {
    if (path.empty()) return path;
    if (startsWith(path, kAppStorageRoot)) {
        return replacePrefix(path, kAppStorageRoot, kServiceStorageRoot);
    }
    // Taken as relative even with a leading "/", which then shows as "//" after the root.
    return appRoot + path;
}

bool hasParentSegment(const std::string& path) {
    // For "a/../b" the segments start at 0 and 2, and the second, "..", gives true. When no slash
    // is left, `end` is the size and `start` passes it, ending the loop.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string toAppPath(const std::string& path) {
    if (!startsWith(path, kServiceStorageRoot)) return path;
    return replacePrefix(path, kServiceStorageRoot, kAppStorageRoot);
}

}  // namespace router::detail

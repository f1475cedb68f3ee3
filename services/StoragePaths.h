#pragma once

#include <string>

// Storage paths between the app's view ("/userdata/...") and DataCenter's ("/userdisk/data/...").
namespace router::detail {

// A download target as DataCenter takes it: the empty path stays empty; "/userdata/<rest>" becomes
// "/userdisk/data/<rest>"; any other path is appended unchanged to `appRoot` (which ends in "/").
std::string toServicePath(const std::string& path, const std::string& appRoot);

// True when a segment of `path` (between slashes) is "..": such a path could lead out of the
// directory it is meant to be under. Dots inside a name ("a..b") are a name.
bool hasParentSegment(const std::string& path);

// A path from DataCenter as the app sees it: "/userdisk/data/<rest>" becomes "/userdata/<rest>";
// any other path stays as it is.
std::string toAppPath(const std::string& path);

}  // namespace router::detail

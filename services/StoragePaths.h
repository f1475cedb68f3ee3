#pragma once

#include <string>

// Storage paths between the app's view ("/userdata/...") and DataCenter's ("/userdisk/data/...").
namespace router::detail {

// A download target as DataCenter takes it: the empty path stays empty; "/userdata/<rest>" becomes
// "/userdisk/data/<rest>"; any other path is appended unchanged to `appRoot` (which ends in "/").
std::string toServicePath(const std::string& path, const std::string& appRoot);

// A path from DataCenter as the app sees it: "/userdisk/data/<rest>" becomes "/userdata/<rest>";
// any other path stays as it is.
std::string toAppPath(const std::string& path);

}  // namespace router::detail

#pragma once

#include <string>

namespace bench {

// Runs the footprint measurements and adds their rows. Needs the canned router running and
// the SDK's first endpoint port free.
void runFootprint(const std::string& plugin, const std::string& bare, const std::string& library);

}  // namespace bench

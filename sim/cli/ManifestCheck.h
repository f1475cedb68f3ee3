#pragma once

#include <libconfig.h++>
#include <ostream>
#include <string>

namespace sim::cli {

// What is wrong with the manifest's plugin_id as the SDK reads it (a text setting at the top
// level; anything else reads as none), with the line to write; empty when nothing is.
std::string pluginIdProblem(const libconfig::Config& manifest);

// qlrouter-sim check-manifest FILE: one line per setting the SDK reads (what it will find, the
// token never shown), then the problems. Returns 0 when there are none, 1 when there are, 2
// when the file cannot be read as libconfig text.
int checkManifest(const std::string& path, std::ostream& out);

}  // namespace sim::cli

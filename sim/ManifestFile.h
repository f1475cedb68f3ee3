#pragma once

#include <string>

namespace sim {

// The settings of a plug-in's manifest that the SDK reads; an empty one is left out of the file.
struct Manifest {
    std::string pluginId;
    std::string sdkToken;
    std::string name;
    std::string controlUrl;
};

// The manifest as libconfig text, each value quoted and escaped as libconfig reads it back.
std::string manifestText(const Manifest& manifest);
// Writes manifestText(manifest) as /etc/manifest; throws std::runtime_error when it cannot.
// Inside the sandbox only: elsewhere that is this machine's real /etc.
void writeManifest(const Manifest& manifest);
// Copies the manifest file at `path` to /etc/manifest as it is; the same refusals.
void copyManifest(const std::string& path);
// The text setting `key` of /etc/manifest as the router reads it, read afresh: empty when the
// file is missing or no libconfig text, or the setting is missing or no text.
std::string manifestSetting(const char* key);

}  // namespace sim

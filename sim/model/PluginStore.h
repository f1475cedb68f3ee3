#pragma once

#include <map>
#include <optional>
#include <string>

// The plug-in's key/value file "/etc/plugin_config" as part of the router's state: read whole,
// replaced whole (a new file renamed over it, as the SDK itself writes it).
namespace sim::model {

// The file's text, or no value when there is no file.
std::optional<std::string> readPluginStore();
// Writes `text` as the file, or removes the file for no value. Throws ModelError on failure.
void writePluginStore(const std::optional<std::string>& text);
// The file's text for app keys and values, as the SDK stores them (setting "key" + app key);
// no value for an empty store.
std::optional<std::string> pluginStoreText(const std::map<std::string, std::string>& values);

// Writes `text` to `path` through a temporary file in the same directory and a rename.
void writeAtomically(const std::string& path, const std::string& text);

}  // namespace sim::model

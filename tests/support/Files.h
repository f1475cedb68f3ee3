#pragma once

#include <string>

namespace testing_support {

void writeFile(const std::string& path, const std::string& content);
// The file's content, or the empty text when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void removeFile(const std::string& path);

// Writes /etc/manifest with the given plug-in id and token (a setting is left out when empty).
void writeManifest(const std::string& pluginId, const std::string& token = "",
                   const std::string& name = "", const std::string& controlUrl = "");

}  // namespace testing_support

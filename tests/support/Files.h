#pragma once

#include <string>

namespace testing_support {

// The token every test manifest carries. It must never show in anything a test prints; CI
// searches the whole test log for it, also as JSON writes it (its "/" escaped).
constexpr const char* kTestToken = "sdk-token/never-printed+5b1e==";
constexpr const char* kTestTokenInJson = "sdk-token\\/never-printed+5b1e==";

void writeFile(const std::string& path, const std::string& content);
// The file's content, or the empty text when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void removeFile(const std::string& path);

// Writes /etc/manifest with the given plug-in id and token (a setting is left out when empty),
// each value escaped so that the SDK reads it back as given.
void writeManifest(const std::string& pluginId, const std::string& token = "",
                   const std::string& name = "", const std::string& controlUrl = "");

}  // namespace testing_support

/*
 * Writes /etc/manifest, from settings or as a copy of another file, and reads single settings
 * back. Both writers call requireSandbox() before they touch a file and end in writeEtcManifest(),
 * which replaces the old content. manifestSetting() parses the file on each call, so it sees the
 * latest write.
 */
#include "sim/ManifestFile.h"

#include <qlrouter/Constants.h>

#include <fstream>
#include <libconfig.h++>
#include <sstream>
#include <stdexcept>

#include "sim/Sandbox.h"

namespace sim {

namespace {

// libconfig's string escapes: a backslash and a double quote need one.
std::string quoted(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

void writeEtcManifest(const std::string& text) {
    std::ofstream out(router::kManifestPath, std::ios::binary | std::ios::trunc);
    out << text;
    // Tested after the output so that it catches a failed open too: the stream's error state stays
    // set and the output does nothing.
    if (!out) throw std::runtime_error(std::string("cannot write ") + router::kManifestPath);
}

}  // namespace

std::string manifestText(const Manifest& manifest) {
    const std::pair<const char*, const std::string*> settings[] = {
        {"plugin_id", &manifest.pluginId},
        {"sdk_token", &manifest.sdkToken},
        {"name", &manifest.name},
        {"control_url", &manifest.controlUrl},
    };
    std::string text;
    for (const auto& [key, value] : settings) {
        // With only name set, to Demo, the whole text is name = "Demo"; and a newline.
        if (!value->empty()) text += std::string(key) + " = " + quoted(*value) + ";\n";
    }
    return text;
}

void writeManifest(const Manifest& manifest) {
    requireSandbox("sim::writeManifest()");
    writeEtcManifest(manifestText(manifest));
}

void copyManifest(const std::string& path) {
    requireSandbox("sim::copyManifest()");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();  // sets content's failbit for an empty file, which is no error
    writeEtcManifest(content.str());
}

std::string manifestSetting(const char* key) {
    libconfig::Config config;
    std::string value;
    try {
        config.readFile(router::kManifestPath);
        // Leaves value empty when the setting is missing or no string; only a file that cannot be
        // read or parsed throws.
        config.lookupValue(key, value);
    } catch (const libconfig::ConfigException&) {
        value.clear();
    }
    return value;
}

}  // namespace sim

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The emulated router's settings: defaults, overridden by a JSON config file. Immutable once
// loaded; the start state (what reset() returns to) is built from it.
namespace sim::model {

struct DeviceEntry {
    std::string ip;
    std::string mac;
    std::string name;
    bool wanAccess = true;
};

struct CommandAnswer {
    int64_t code = 0;
    std::string result;
};

struct ModelConfig {
    // Capability checks (request 614). With `token` set, the request's token must equal it;
    // without, it must equal the "sdk_token" of the sandbox's /etc/manifest at the time of the
    // check. `pluginId`, when set, must equal the request's "pluginID".
    std::optional<std::string> token;
    std::optional<std::string> pluginId;
    std::map<std::string, bool> capabilities;

    // Router information (request 622) and identifiers (1103, 629).
    std::string routerName = "QL Router (simulated)";
    std::string routerVersion = "1.0.0-sim";
    std::string routerType = "simulator";
    std::string deviceId = "SIM-0000-0001";
    std::map<std::string, std::string> vendorIds;  // by plug-in id; others derive from deviceId

    std::vector<DeviceEntry> devices;

    // Downloads: every task is `fileSize` bytes unless a `sizes` entry's text occurs in its
    // url; at most `maxActive` run at once, each at `bytesPerSecond`. A url containing a
    // `refuseUrls` text is refused (2010); one containing a `failUrls` text fails half way.
    int64_t fileSize = 8 * 1024 * 1024;
    int64_t bytesPerSecond = 1024 * 1024;
    int64_t maxActive = 2;
    std::map<std::string, int64_t> sizes;
    std::vector<std::string> refuseUrls;
    std::vector<std::string> failUrls;

    // Media library (request 55).
    std::string mediaUrlBase = "http://192.168.1.1/data/";
    int64_t mediaPageSize = 20;

    // Speed test (632).
    double speedDownload = 94.2;
    double speedUpload = 38.7;
    int64_t speedLatencyMs = 12;

    // Command relay (615): answers by exact line, or by prefix for keys ending in "*". With
    // `runCommands`, lines without an answer run through /bin/sh (inside the sandbox only).
    std::map<std::string, CommandAnswer> commandAnswers;
    bool runCommands = false;
    // ravtool (647): answers by command text; others are refused.
    std::map<std::string, CommandAnswer> ravtoolAnswers;

    // The plug-in's key/value store at the start: app key -> value ("/etc/plugin_config").
    std::map<std::string, std::string> pluginConfig;

    // How many recorded commands, pushes and other requests the state keeps (oldest dropped).
    int64_t recordLimit = 500;
};

// The defaults, then the file's settings. Throws ModelError with a readable text (file name and
// member) when the file cannot be read, is not JSON, or holds a member of the wrong type or an
// unknown one.
ModelConfig loadConfig(const std::string& path);
ModelConfig defaultConfig();

// The command answer for `line`: exact match first, then the longest matching prefix entry.
const CommandAnswer* findAnswer(const std::map<std::string, CommandAnswer>& answers,
                                const std::string& line);

}  // namespace sim::model

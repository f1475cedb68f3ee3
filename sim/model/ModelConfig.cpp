/*
 * Builds the settings the model runs on and looks up canned command answers in them. loadConfig()
 * starts from defaultConfig(), parses the JSON file and lets apply() lay its sections over those
 * defaults, so a file needs to hold only what differs. Values that break a rule throw ModelError
 * with the place in the text, such as "config.devices[0].mac must not be empty", and loadConfig()
 * puts the file path in front. findAnswer() works on the maps that readAnswers() fills, where a
 * key ending in "*" stands for every line with that beginning.
 */
#include "sim/model/ModelConfig.h"

#include <fstream>
#include <sstream>

#include "sim/model/ModelJson.h"

namespace sim::model {

namespace {

// Reads a map from command line to answer. A plain text is shorthand for an answer with that
// result, leaving the code at CommandAnswer's default; the object form can set both. A null object
// gives an empty map, so callers may pass an absent section straight in.
std::map<std::string, CommandAnswer> readAnswers(json_object* object, const std::string& where) {
    std::map<std::string, CommandAnswer> answers;
    if (!object) return answers;
    json_object_object_foreach(object, line, value) {
        // Used in error texts only, for instance config.commands.answers["ls"].
        const std::string at = where + "[\"" + line + "\"]";
        CommandAnswer answer;
        if (json_object_is_type(value, json_type_string)) {
            answer.result = textOf(value);
        } else if (isObject(value)) {
            checkMembers(value, {"code", "result"}, at);
            answer.code = readInt(value, "code", 0, at);
            answer.result = readString(value, "result", "", at);
        } else {
            throw ModelError(at + " must be a text or an object {\"code\", \"result\"}");
        }
        answers[line] = answer;
    }
    return answers;
}

// The check covers whatever readInt() returns, fallback included, so a default of 0 or less would
// be refused as well.
int64_t positive(json_object* object, const char* key, int64_t fallback, const std::string& where) {
    const int64_t value = readInt(object, key, fallback, where);
    if (value <= 0) throw ModelError(where + "." + key + " must be above 0");
    return value;
}

// Changes config in place, section by section, so a throw halfway leaves the earlier sections
// applied. loadConfig() passes its own local object, which is dropped in that case. Some settings
// are merged with the existing ones and others replaced, as noted at each.
void apply(ModelConfig& config, json_object* root) {
    const std::string top = "config";
    checkMembers(root,
                 {"token", "pluginId", "capabilities", "router", "devices", "downloads", "media",
                  "speedTest", "commands", "ravtool", "pluginConfig", "recordLimit"},
                 top);
    // Testing for the member first keeps the earlier value when it is absent; without the test,
    // the "" fallback would wipe it.
    if (member(root, "token")) config.token = readString(root, "token", "", top);
    if (member(root, "pluginId")) config.pluginId = readString(root, "pluginId", "", top);
    if (json_object* capabilities = readObject(root, "capabilities", top)) {
        // Merged by key: {"support_vpn_operation": false} turns that one off and leaves the other
        // defaults on. The value is read again by key so that readBool() can check it and report
        // its place.
        json_object_object_foreach(capabilities, key, value) {
            (void)value;
            config.capabilities[key] = readBool(capabilities, key, false, top + ".capabilities");
        }
    }

    if (json_object* routerInfo = readObject(root, "router", top)) {
        const std::string where = top + ".router";
        checkMembers(routerInfo, {"name", "version", "type", "deviceId", "vendorIds"}, where);
        config.routerName = readString(routerInfo, "name", config.routerName, where);
        config.routerVersion = readString(routerInfo, "version", config.routerVersion, where);
        config.routerType = readString(routerInfo, "type", config.routerType, where);
        config.deviceId = readString(routerInfo, "deviceId", config.deviceId, where);
        // Vendor ids are merged as well: a plugin named here is added or overwritten, and the
        // others stay.
        if (json_object* ids = readObject(routerInfo, "vendorIds", where)) {
            json_object_object_foreach(ids, plugin, value) {
                (void)value;
                config.vendorIds[plugin] = readString(ids, plugin, "", where + ".vendorIds");
            }
        }
    }

    if (json_object* devices = readArray(root, "devices", top)) {
        // A given list replaces the default devices instead of adding to them, so an empty array
        // leaves no devices at all.
        config.devices.clear();
        for (size_t i = 0; i < json_object_array_length(devices); ++i) {
            json_object* entry = json_object_array_get_idx(devices, i);
            const std::string where = top + ".devices[" + std::to_string(i) + "]";
            if (!isObject(entry)) throw ModelError(where + " must be an object");
            checkMembers(entry, {"ip", "mac", "name", "wanAccess"}, where);
            DeviceEntry device;
            device.ip = readString(entry, "ip", "", where);
            device.mac = readString(entry, "mac", "", where);
            device.name = readString(entry, "name", "", where);
            device.wanAccess = readBool(entry, "wanAccess", true, where);
            // The MAC is the one member a device must have. Without the others, ip and name are
            // empty and wanAccess is true.
            if (device.mac.empty()) throw ModelError(where + ".mac must not be empty");
            config.devices.push_back(device);
        }
    }

    if (json_object* downloads = readObject(root, "downloads", top)) {
        const std::string where = top + ".downloads";
        checkMembers(downloads,
                     {"fileSize", "bytesPerSecond", "maxActive", "sizes", "refuseUrls", "failUrls"},
                     where);
        config.fileSize = positive(downloads, "fileSize", config.fileSize, where);
        config.bytesPerSecond = positive(downloads, "bytesPerSecond", config.bytesPerSecond, where);
        config.maxActive = positive(downloads, "maxActive", config.maxActive, where);
        if (json_object* sizes = readObject(downloads, "sizes", where)) {
            json_object_object_foreach(sizes, text, value) {
                (void)value;
                // Each size is added to the map or overwrites the entry of the same key. The
                // fallback of 1 only fills the parameter, as the key is known to exist here.
                config.sizes[text] = positive(sizes, text, 1, where + ".sizes");
            }
        }
        // Unlike sizes, both URL lists are assigned whole, so they replace what config held
        // before.
        config.refuseUrls = readStrings(downloads, "refuseUrls", where);
        config.failUrls = readStrings(downloads, "failUrls", where);
    }

    if (json_object* media = readObject(root, "media", top)) {
        const std::string where = top + ".media";
        checkMembers(media, {"urlBase", "pageSize"}, where);
        config.mediaUrlBase = readString(media, "urlBase", config.mediaUrlBase, where);
        config.mediaPageSize = positive(media, "pageSize", config.mediaPageSize, where);
    }

    if (json_object* speed = readObject(root, "speedTest", top)) {
        const std::string where = top + ".speedTest";
        checkMembers(speed, {"download", "upload", "latencyMs"}, where);
        config.speedDownload = readNumber(speed, "download", config.speedDownload, where);
        config.speedUpload = readNumber(speed, "upload", config.speedUpload, where);
        config.speedLatencyMs = readInt(speed, "latencyMs", config.speedLatencyMs, where);
    }

    if (json_object* commands = readObject(root, "commands", top)) {
        const std::string where = top + ".commands";
        checkMembers(commands, {"run", "answers"}, where);
        // The fallback is false, not the current setting, so a "commands" section without "run"
        // turns running off.
        config.runCommands = readBool(commands, "run", false, where);
        // Replaces the whole map: a section without "answers" leaves it empty, because
        // readAnswers() gets null.
        config.commandAnswers =
            readAnswers(readObject(commands, "answers", where), where + ".answers");
    }
    if (json_object* ravtool = readObject(root, "ravtool", top)) {
        const std::string where = top + ".ravtool";
        checkMembers(ravtool, {"answers"}, where);
        config.ravtoolAnswers =
            readAnswers(readObject(ravtool, "answers", where), where + ".answers");
    }

    if (json_object* store = readObject(root, "pluginConfig", top)) {
        json_object_object_foreach(store, key, value) {
            (void)value;
            // The loop's key is a char pointer; the copy gives access to empty() and
            // find_first_not_of(). "wan-ip" passes, while "a.b" or an empty key throws before
            // anything is stored for it.
            const std::string name = key;
            // Stored as the setting "key" + name, so name may only hold what a setting may.
            if (name.empty() ||
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789-_*") != std::string::npos)
                throw ModelError(top + ".pluginConfig: key \"" + name +
                                 "\" may hold only letters, digits, '-', '_' and '*'");
            config.pluginConfig[key] = readString(store, key, "", top + ".pluginConfig");
        }
    }
    // Runs even when the file does not mention recordLimit, so the value already in config must be
    // above 0 too.
    config.recordLimit = positive(root, "recordLimit", config.recordLimit, top);
}

}  // namespace

// Sets only the capabilities and the devices; the rest keeps the initial values of ModelConfig.
// The braces fill each device by position, in the order ip, mac, name, wanAccess, so reordering
// those fields would mix up the values.
ModelConfig defaultConfig() {
    ModelConfig config;
    config.capabilities = {{"support_download", true},
                           {"support_connected_device_info", true},
                           {"support_vpn_operation", true}};
    config.devices = {{"192.168.1.100", "3C:22:FB:10:00:01", "laptop", true},
                      {"192.168.1.101", "A4:83:E7:20:00:02", "phone", true},
                      {"192.168.1.102", "B8:27:EB:30:00:03", "tv", true}};
    return config;
}

ModelConfig loadConfig(const std::string& path) {
    ModelConfig config = defaultConfig();
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ModelError("config " + path + ": cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    std::string error;
    JsonPtr root = parseStrict(text.str(), &error);
    if (!root) throw ModelError("config " + path + ": not valid JSON (" + error + ")");
    // Valid JSON may still be an array or a bare number, which apply() could not read members
    // from.
    if (!isObject(root.get())) throw ModelError("config " + path + ": must be a JSON object");
    try {
        apply(config, root.get());
    } catch (const ModelError& failure) {
        // Throws anew to add the path, since apply() knows only the place inside the document.
        throw ModelError("config " + path + ": " + failure.what());
    }
    return config;
}

// Finds the answer for a command line: an exact key wins, otherwise the longest matching "*" key,
// or null when none fits. The pointer leads into the given map, so it is valid only as long as
// that entry exists.
const CommandAnswer* findAnswer(const std::map<std::string, CommandAnswer>& answers,
                                const std::string& line) {
    auto exact = answers.find(line);
    // A line that itself ends in "*" skips the shortcut, since its equal key is a pattern and has
    // to compete by length with the others below.
    if (exact != answers.end() && (line.empty() || line.back() != '*')) return &exact->second;
    const CommandAnswer* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [key, answer] : answers) {
        if (key.empty() || key.back() != '*') continue;
        const size_t length = key.size() - 1;
        // With the keys "uci *" and "uci get *", the line "uci get x" matches both, and the second
        // wins with 8 characters against 4. A line shorter than the prefix compares unequal. The
        // test for !best lets a lone "*" match with length 0. Ties cannot occur, because two
        // matching prefixes of equal length would be the same key.
        if (line.compare(0, length, key, 0, length) == 0 && (!best || length > bestLength)) {
            best = &answer;
            bestLength = length;
        }
    }
    return best;
}

}  // namespace sim::model

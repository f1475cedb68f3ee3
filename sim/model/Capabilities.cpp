/*
 * Answers request 614 by testing the request against the config, and keeps a record of each
 * answer. The tests run in a fixed order and the first that fails gives the reason; an empty
 * reason is what grants the capability. That reason goes to the note, the reply and the record
 * alike. save() and load() carry the records between sessions.
 */
#include "sim/model/Capabilities.h"

#include "sim/ManifestFile.h"

namespace sim::model {

void Capabilities::start(const ModelConfig&) { checks_.clear(); }

// A token in the config settles the matter alone; the manifest is read when the config has none.
// An empty token is refused first, so it can't match an empty reference.
std::string Capabilities::tokenProblem(const std::string& token, const ModelConfig& config) {
    if (token.empty()) return "no token (the manifest has no \"sdk_token\")";
    if (config.token) return token == *config.token ? "" : "wrong token (not the config's token)";
    // Without a token in the config the plug-in's own manifest is the reference.
    const std::string expected = sim::manifestSetting("sdk_token");
    if (expected.empty()) return "wrong token (no \"token\" in the config, none in the manifest)";
    return token == expected ? "" : "wrong token (not the manifest's \"sdk_token\")";
}

bool Capabilities::handle(int64_t api, json_object* request, const ModelConfig& config,
                          Notes& notes, std::string& reply) {
    if (api != 614) return false;
    Check check;
    check.key = stringMember(request, "key").value_or("");
    check.pluginId = stringMember(request, "pluginID").value_or("");
    const std::string token = stringMember(request, "token").value_or("");

    // The token is looked at last, so a request with both an unknown key and a wrong token is told
    // about the key.
    auto grant = config.capabilities.find(check.key);
    if (grant == config.capabilities.end()) {
        check.reason = "unknown capability (not in the config)";
    } else if (!grant->second) {
        check.reason = "not granted in the config";
    } else if (config.pluginId && check.pluginId != *config.pluginId) {
        check.reason = "wrong plug-in id \"" + check.pluginId + "\" (the config expects \"" +
                       *config.pluginId + "\")";
    } else {
        check.reason = tokenProblem(token, config);
    }
    check.granted = check.reason.empty();
    if (!check.granted) notes.push_back("capability " + check.key + " refused: " + check.reason);

    // A refusal is still a successful request: code stays 0 and isValid carries the verdict.
    JsonPtr answer = newObject();
    set(answer.get(), "code", 0);
    set(answer.get(), "isValid", check.granted);
    if (!check.granted) set(answer.get(), "reason", check.reason);
    reply = compact(answer.get());
    checks_.push_back(check);
    trim(checks_, config.recordLimit);
    return true;
}

JsonPtr Capabilities::save() const {
    JsonPtr list = newArray();
    for (const Check& check : checks_) {
        JsonPtr object = newObject();
        set(object.get(), "key", check.key);
        set(object.get(), "pluginID", check.pluginId);
        set(object.get(), "granted", check.granted);
        if (!check.granted) set(object.get(), "reason", check.reason);
        push(list.get(), object.release());
    }
    return list;
}

// The old records go first, so a state that is not an array leaves the list empty. Records beyond
// the limit stay until the next request trims them.
void Capabilities::load(json_object* state) {
    checks_.clear();
    for (size_t i = 0; isArray(state) && i < json_object_array_length(state); ++i) {
        json_object* item = json_object_array_get_idx(state, i);
        const std::string at = "state.capabilityChecks[" + std::to_string(i) + "]";
        checks_.push_back({readString(item, "key", "", at), readString(item, "pluginID", "", at),
                           readBool(item, "granted", false, at),
                           readString(item, "reason", "", at)});
    }
}

}  // namespace sim::model

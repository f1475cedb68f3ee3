/*
 * Emulates the effects of two proxy scripts and three privacy switches as plain state, without
 * starting any proxy. Command lines enter through `run`, which picks the script by its first word,
 * and switch requests enter through `handle`. Both return whether the call was theirs, which is
 * separate from success: a refused call still returns true, with the failure in the answer or
 * reply and a note for the developer. The save methods and `load` carry the same state to JSON and
 * back.
 */
#include "sim/model/Proxies.h"

#include <qlrouter/Constants.h>

namespace sim::model {

namespace {

CommandAnswer done() { return {0, "ok"}; }

JsonPtr texts(const std::vector<std::string>& list) {
    JsonPtr array = newArray();
    for (const std::string& text : list) push(array.get(), newString(text));
    return array;
}

// An unset switch becomes a null pointer, which `set` stores as JSON null; readOptionalFlag turns
// that back into unset, so the three states survive an export and import.
json_object* optionalFlag(const std::optional<bool>& flag) {
    return flag ? json_object_new_boolean(*flag) : nullptr;
}

std::optional<bool> readOptionalFlag(json_object* object, const char* key,
                                     const std::string& where) {
    json_object* value = member(object, key);
    // Absence has to be tested first, because readBool alone would turn an unset switch into its
    // fallback, false.
    if (!value) return std::nullopt;
    return readBool(object, key, false, where);
}

}  // namespace

// Puts every field back to its initial value; the configuration has no part in it. `load` relies
// on this to drop old state before filling in the new.
void Proxies::start(const ModelConfig&) {
    proxies_.clear();
    thirdPartyOpen_ = false;
    thirdPartyArgs_.clear();
    tencentSecurity_.reset();
    httpSecurity_.reset();
    ruleManager_.clear();
}

bool Proxies::run(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer) {
    if (words.empty()) return false;
    if (words[0] == router::kRevProxyScript) return revproxy(words, notes, answer);
    if (words[0] == router::kThirdPartyProxyScript) return thirdParty(words, notes, answer);
    return false;
}

bool Proxies::revproxy(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer) {
    if (words.size() < 2) return false;
    const std::string& verb = words[1];
    const size_t args = words.size() - 2;
    // Arguments are counted after the script and the verb: create takes a name, target and option
    // (five words in all), add a name and an entry, the others just a name. An unknown verb also
    // gets 1 here, but the next check turns it away before the count is used.
    const size_t wanted = verb == "create" ? 3 : verb == "add" ? 2 : 1;
    if (verb != "create" && verb != "add" && verb != "adddone" && verb != "reload" &&
        verb != "delete")
        return false;
    if (args != wanted) {
        answer = {1, "revproxy: " + verb + " takes " + std::to_string(wanted) + " arguments"};
        notes.push_back("revproxy " + verb + ": wrong number of arguments");
        return true;
    }
    const std::string& name = words[2];
    // Handled before the lookup below, as it is the one verb that needs no existing proxy.
    // Creating a name again starts over: entries, pending entries and the reload count of the old
    // proxy are lost.
    if (verb == "create") {
        if (proxies_.count(name)) notes.push_back("revproxy create " + name + ": replaced");
        Proxy proxy;
        proxy.target = words[3];
        proxy.option = words[4];
        proxies_[name] = proxy;
        answer = done();
        return true;
    }
    auto found = proxies_.find(name);
    if (found == proxies_.end()) {
        answer = {1, "revproxy: no proxy " + name};
        notes.push_back("revproxy " + verb + " " + name + ": no such proxy (create it first)");
        return true;
    }
    Proxy& proxy = found->second;
    if (verb == "add") {
        // An added entry waits in `pending` and does not count as applied until adddone.
        proxy.pending.push_back(words[3]);
    } else if (verb == "adddone") {
        // Moves the waiting entries behind those already applied, keeping their order. After add
        // a, add b, adddone, add c, `entries` holds a and b and `pending` holds c; a second
        // adddone with nothing waiting changes nothing.
        proxy.entries.insert(proxy.entries.end(), proxy.pending.begin(), proxy.pending.end());
        proxy.pending.clear();
    } else if (verb == "reload") {
        ++proxy.reloads;
    } else {
        // `proxy` refers into the erased element, so it must not be used after this line.
        proxies_.erase(found);
    }
    answer = done();
    return true;
}

bool Proxies::thirdParty(const std::vector<std::string>& words, Notes& notes,
                         CommandAnswer& answer) {
    if (words.size() < 2) return false;
    // A close with further words does not match and ends at the next check as not emulated.
    // Closing keeps the arguments of the last open.
    if (words[1] == "close" && words.size() == 2) {
        thirdPartyOpen_ = false;
        answer = done();
        return true;
    }
    if (words[1] != "open") return false;
    // Six words are the script, "open" and its four arguments. With another count the previous
    // open state and arguments stay as they were.
    if (words.size() != 6) {
        answer = {1, "proxy_thirdparty.sh: open takes 4 arguments"};
        notes.push_back("proxy_thirdparty.sh open: wrong number of arguments");
        return true;
    }
    thirdPartyOpen_ = true;
    thirdPartyArgs_.assign(words.begin() + 2, words.end());
    answer = done();
    return true;
}

bool Proxies::handle(int64_t api, json_object* request, Notes& notes, std::string& reply) {
    if (api != 627 && api != 628 && api != 630) return false;
    // Only a JSON boolean counts: 1, "true" or a missing member is refused, and no switch changes.
    const std::optional<bool> open = boolMember(request, "open");
    if (!open) {
        notes.push_back("privacy switch " + std::to_string(api) +
                        " without a boolean \"open\": refused");
        reply = codeReply(1, "open must be true or false");
        return true;
    }
    if (api == 627) {
        tencentSecurity_ = *open;
    } else if (api == 628) {
        httpSecurity_ = *open;
    } else {
        // This switch is kept per app. A request without a string "appName" is filed under the
        // empty name.
        const std::string app = stringMember(request, "appName").value_or("");
        ruleManager_[app] = *open;
    }
    reply = okReply();
    return true;
}

// Each finished child is released into its parent, which then owns it; the outer JsonPtr frees the
// whole tree. Pending entries are saved too, so an add that still lacks its adddone can be
// completed after an import.
JsonPtr Proxies::saveProxies() const {
    JsonPtr state = newObject();
    JsonPtr reverse = newObject();
    for (const auto& [name, proxy] : proxies_) {
        JsonPtr object = newObject();
        set(object.get(), "target", proxy.target);
        set(object.get(), "option", proxy.option);
        set(object.get(), "entries", texts(proxy.entries).release());
        set(object.get(), "pending", texts(proxy.pending).release());
        set(object.get(), "reloads", proxy.reloads);
        set(reverse.get(), name.c_str(), object.release());
    }
    set(state.get(), "revproxy", reverse.release());
    JsonPtr third = newObject();
    set(third.get(), "open", thirdPartyOpen_);
    set(third.get(), "args", texts(thirdPartyArgs_).release());
    set(state.get(), "thirdParty", third.release());
    return state;
}

JsonPtr Proxies::saveSwitches() const {
    JsonPtr state = newObject();
    set(state.get(), "tencentSecurity", optionalFlag(tencentSecurity_));
    set(state.get(), "httpSecurity", optionalFlag(httpSecurity_));
    JsonPtr rules = newObject();
    for (const auto& [app, open] : ruleManager_) set(rules.get(), app.c_str(), open);
    set(state.get(), "ruleManager", rules.release());
    return state;
}

// Either argument may be null, which leaves that half in its start state. A bad member throws part
// way through, with some fields already replaced, so load into an object that can be thrown away,
// as RouterModel::importState does.
void Proxies::load(json_object* proxies, json_object* switches) {
    start(ModelConfig{});
    if (proxies) {
        const std::string where = "state.proxies";
        checkMembers(proxies, {"revproxy", "thirdParty"}, where);
        if (json_object* reverse = readObject(proxies, "revproxy", where)) {
            json_object_object_foreach(reverse, name, value) {
                const std::string at = where + ".revproxy." + name;
                // JSON null fails here too, since it is a null pointer and not an object.
                if (!isObject(value)) throw ModelError(at + " must be an object");
                Proxy proxy;
                proxy.target = readString(value, "target", "", at);
                proxy.option = readString(value, "option", "", at);
                proxy.entries = readStrings(value, "entries", at);
                proxy.pending = readStrings(value, "pending", at);
                proxy.reloads = readInt(value, "reloads", 0, at);
                proxies_[name] = proxy;
            }
        }
        if (json_object* third = readObject(proxies, "thirdParty", where)) {
            thirdPartyOpen_ = readBool(third, "open", false, where + ".thirdParty");
            thirdPartyArgs_ = readStrings(third, "args", where + ".thirdParty");
        }
    }
    if (switches) {
        const std::string where = "state.switches";
        checkMembers(switches, {"tencentSecurity", "httpSecurity", "ruleManager"}, where);
        tencentSecurity_ = readOptionalFlag(switches, "tencentSecurity", where);
        httpSecurity_ = readOptionalFlag(switches, "httpSecurity", where);
        if (json_object* rules = readObject(switches, "ruleManager", where)) {
            json_object_object_foreach(rules, app, value) {
                (void)value;
                // Read again by name to get the type check and the full path in the error; a null
                // value reads as false.
                ruleManager_[app] = readBool(rules, app, false, where + ".ruleManager");
            }
        }
    }
}

}  // namespace sim::model

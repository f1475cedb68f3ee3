/*
 * Imitates the vpntool command on a map of connections held in memory. run() checks the verb and
 * its argument count against a table, finds the connection by key, then changes or reports its
 * state. Only the verb set creates a connection, so it must come before the other verbs for that
 * key. Each answer pairs an exit code, 0 for success or 1 for failure, with the output text.
 * save() and load() turn the map into JSON and back.
 */
#include "sim/model/VpnTool.h"

#include <algorithm>

namespace sim::model {

namespace {

struct Verb {
    const char* name;
    size_t minArgs;  // after the verb, the key included
    size_t maxArgs;
};

// Each verb here needs a branch in run(): without one, a call would return true with answer as the
// caller passed it. Every minimum is at least 1, which is what makes reading the key from words[2]
// valid.
constexpr Verb kVerbs[] = {
    {"set", 1, 5},
    {"info", 1, 1},
    {"up", 1, 1},
    {"down", 1, 1},
    {"status", 1, 1},
    {"rt_table_register", 1, 1},
    {"rt_table_check", 1, 1},
    {"adddst", 3, 3},
    {"deldst", 3, 3},
    {"flushdst", 1, 1},
    {"listdst", 1, 3},
    {"addsrc", 2, 2},
    {"delsrc", 2, 2},
    {"listsrc", 1, 1},
    {"change_src", 3, 3},
};

CommandAnswer failed(const std::string& text) { return {1, "vpntool: " + text}; }
CommandAnswer done(const std::string& text = "ok") { return {0, text}; }

// Nine digits at most, so std::stoll cannot overflow. On failure value keeps what it held.
bool number(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return true;
}

}  // namespace

void VpnTool::start(const ModelConfig&) { connections_.clear(); }

// False means that no known verb was given, and answer and notes are then untouched. A known verb
// used wrongly returns true with code 1 in answer.
bool VpnTool::run(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer) {
    if (words.size() < 2) return false;
    const std::string& verb = words[1];
    const Verb* known = nullptr;
    for (const Verb& entry : kVerbs) {
        if (verb == entry.name) known = &entry;
    }
    if (!known) return false;
    // Leaves out "vpntool" and the verb but counts the key: "vpntool adddst k a b" has five words
    // and three arguments.
    const size_t args = words.size() - 2;
    if (args < known->minArgs || args > known->maxArgs) {
        answer = failed("usage: " + verb + " takes " + std::to_string(known->minArgs) +
                        (known->maxArgs > known->minArgs ? " to " + std::to_string(known->maxArgs)
                                                         : std::string()) +
                        " arguments, got " + std::to_string(args));
        notes.push_back("vpntool " + verb + ": wrong number of arguments");
        return true;
    }
    const std::string& key = words[2];

    if (verb == "set") {
        // Creates the connection or reuses it. On an existing key only the settings are replaced;
        // its up state, registration, destinations and sources stay.
        Connection& connection = connections_[key];
        connection.params.assign(words.begin() + 3, words.end());
        // Pads omitted settings with empty text, so "set k a b" stores a, b and two empty ones.
        // The table's limit of five arguments means nothing is cut off here.
        connection.params.resize(4);
        answer = done();
        return true;
    }
    auto found = connections_.find(key);
    if (found == connections_.end()) {
        answer = failed("no connection " + key);
        notes.push_back("vpntool " + verb + " " + key + ": no such connection (set it first)");
        return true;
    }
    Connection& connection = found->second;

    if (verb == "info") {
        JsonPtr info = newObject();
        set(info.get(), "vpn", key);
        // Numbering starts at param2 because the key counts as the first argument; the four
        // settings become param2 to param5.
        for (size_t i = 0; i < connection.params.size(); ++i) {
            set(info.get(), ("param" + std::to_string(i + 2)).c_str(), connection.params[i]);
        }
        set(info.get(), "status", connection.up ? "up" : "down");
        set(info.get(), "rtTable", connection.registered);
        answer = done(compact(info.get()));
    } else if (verb == "up" || verb == "down") {
        connection.up = verb == "up";
        answer = done();
    } else if (verb == "status") {
        answer = done(connection.up ? "up" : "down");
    } else if (verb == "rt_table_register") {
        // No verb takes the registration back; it lasts until start() or load() replaces the
        // connections.
        connection.registered = true;
        answer = done();
    } else if (verb == "rt_table_check") {
        answer = done(connection.registered ? "registered" : "unregistered");
    } else if (verb == "adddst") {
        std::pair<std::string, std::string> entry{words[3], words[4]};
        auto& list = connection.destinations;
        // Both texts must match to count as a duplicate. Adding an existing entry succeeds without
        // storing it twice, so repeating the command is harmless to the list.
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
        answer = done();
    } else if (verb == "deldst") {
        std::pair<std::string, std::string> entry{words[3], words[4]};
        auto& list = connection.destinations;
        auto at = std::find(list.begin(), list.end(), entry);
        if (at == list.end()) {
            answer = failed("no entry " + entry.first + " " + entry.second);
        } else {
            // Later entries move up by one, which changes the numbers listdst accepts for them.
            list.erase(at);
            answer = done();
        }
    } else if (verb == "flushdst") {
        connection.destinations.clear();
        answer = done();
    } else if (verb == "listdst") {
        // Entries numbered from 1; "listdst key first last" gives first to last inclusive.
        int64_t first = 1;
        int64_t last = static_cast<int64_t>(connection.destinations.size());
        // The table lets two arguments through because it only knows a minimum and a maximum; a
        // first without a last is refused here.
        if (args == 2 || (args == 3 && (!number(words[3], first) || !number(words[4], last)))) {
            answer = failed("usage: listdst key [first last]");
            return true;
        }
        std::string lines;
        // The range is clamped to the list. With three entries, "listdst k 2 9" prints entries 2
        // and 3, and "listdst k 0 1" prints entry 1. A first beyond last gives empty output with
        // code 0.
        for (int64_t i = std::max<int64_t>(first, 1);
             i <= last && i <= static_cast<int64_t>(connection.destinations.size()); ++i) {
            const auto& entry = connection.destinations[static_cast<size_t>(i - 1)];
            if (!lines.empty()) lines += '\n';
            lines += entry.first + " " + entry.second;
        }
        answer = done(lines);
    } else if (verb == "addsrc") {
        auto& list = connection.sources;
        if (std::find(list.begin(), list.end(), words[3]) == list.end()) list.push_back(words[3]);
        answer = done();
    } else if (verb == "delsrc" || verb == "change_src") {
        // Both verbs need an existing source. change_src overwrites it in place, so the order
        // shown by listsrc is kept.
        auto& list = connection.sources;
        auto at = std::find(list.begin(), list.end(), words[3]);
        if (at == list.end()) {
            answer = failed("no source " + words[3]);
        } else if (verb == "delsrc") {
            list.erase(at);
            answer = done();
        } else {
            *at = words[4];
            answer = done();
        }
    } else if (verb == "listsrc") {
        std::string lines;
        for (const std::string& source : connection.sources) {
            if (!lines.empty()) lines += '\n';
            lines += source;
        }
        answer = done(lines);
    }
    // Gives the failures set in the branches above, such as a missing entry or source, one common
    // note.
    if (answer.code != 0) notes.push_back("vpntool " + verb + " " + key + ": " + answer.result);
    return true;
}

JsonPtr VpnTool::save() const {
    JsonPtr state = newObject();
    for (const auto& [key, connection] : connections_) {
        JsonPtr object = newObject();
        JsonPtr params = newArray();
        for (const std::string& param : connection.params) push(params.get(), newString(param));
        set(object.get(), "params", params.release());
        set(object.get(), "status", connection.up ? "up" : "down");
        set(object.get(), "rtTable", connection.registered);
        JsonPtr destinations = newArray();
        // Destinations are saved as an array of two-element arrays, which keeps their order and so
        // the numbers used by listdst.
        for (const auto& [first, second] : connection.destinations) {
            JsonPtr pair = newArray();
            push(pair.get(), newString(first));
            push(pair.get(), newString(second));
            push(destinations.get(), pair.release());
        }
        set(object.get(), "destinations", destinations.release());
        JsonPtr sources = newArray();
        for (const std::string& source : connection.sources) push(sources.get(), newString(source));
        set(object.get(), "sources", sources.release());
        set(state.get(), key.c_str(), object.release());
    }
    return state;
}

// Replaces all connections; a null state leaves none. Connections read before a ModelError remain
// in the map, so a caller that needs all or nothing must load into a separate object.
void VpnTool::load(json_object* state) {
    connections_.clear();
    if (!state) return;
    json_object_object_foreach(state, key, value) {
        const std::string at = std::string("state.vpn.") + key;
        if (!isObject(value)) throw ModelError(at + " must be an object");
        checkMembers(value, {"params", "status", "rtTable", "destinations", "sources"}, at);
        // Built apart and stored only after every check, so a bad member never leaves a
        // half-filled connection in the map.
        Connection connection;
        connection.params = readStrings(value, "params", at);
        // Restores the four-setting rule that set keeps: shorter lists are padded with empty text,
        // longer ones cut.
        connection.params.resize(4);
        const std::string status = readString(value, "status", "down", at);
        if (status != "up" && status != "down") throw ModelError(at + ".status must be up or down");
        connection.up = status == "up";
        connection.registered = readBool(value, "rtTable", false, at);
        json_object* destinations = readArray(value, "destinations", at);
        for (size_t i = 0; destinations && i < json_object_array_length(destinations); ++i) {
            json_object* pair = json_object_array_get_idx(destinations, i);
            if (!isArray(pair) || json_object_array_length(pair) != 2)
                throw ModelError(at + ".destinations[" + std::to_string(i) +
                                 "] must be a pair of texts");
            connection.destinations.emplace_back(textOf(json_object_array_get_idx(pair, 0)),
                                                 textOf(json_object_array_get_idx(pair, 1)));
        }
        connection.sources = readStrings(value, "sources", at);
        connections_[key] = connection;
    }
}

}  // namespace sim::model

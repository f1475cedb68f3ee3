/*
 * Answers the emulated router's small device requests: announcements, ids, push messages, speed
 * tests, ravtool commands and disk-address requests. handle() picks a case by api number; a case
 * either fills the shared answer object, which becomes text at the end, or writes reply itself and
 * returns early. Pushes, ravtool calls and two counters form the state that save() writes and
 * load() reads back. The announced port and process id lie outside that state: start(), save() and
 * load() leave them alone. The class takes no lock, so its callers must serialise access.
 */
#include "sim/model/Tools.h"

#include <climits>

namespace sim::model {

namespace {

// A decimal text of a value in 1..max, or 0.
int decimal(const std::string& text, int max) {
    // Ten digits are enough for INT_MAX (2147483647) and too few to overflow std::stoll; signs and
    // spaces fail the digit test. With max 65535, "8080" gives 8080, while "65536" and "0" both
    // give 0.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const long long value = std::stoll(text);
    return value >= 1 && value <= max ? static_cast<int>(value) : 0;
}

}  // namespace

void Tools::start(const ModelConfig&) {
    pushes_.clear();
    ravtool_.clear();
    speedTests_ = 0;
    diskIpsRequests_ = 0;
}

// A missing type equals neither 0 nor 1 and is refused like an unknown one. A missing value
// becomes empty text, for which decimal() returns 0. The stored number changes only once the value
// has passed, so a refused announcement keeps the former one.
std::string Tools::announce(json_object* request, Notes& notes) {
    const std::optional<int64_t> type = intMember(request, "type");
    const std::string value = stringMember(request, "value").value_or("");
    if (type == 0) {
        if (const int port = decimal(value, 65535)) {
            port_ = port;
            notes.push_back("plug-in endpoint announced on port " + value);
            return okReply();
        }
    } else if (type == 1) {
        if (const int pid = decimal(value, INT_MAX)) {
            pid_ = pid;
            notes.push_back("plug-in process id announced: " + value);
            return okReply();
        }
    } else {
        notes.push_back("announcement (608) with an unknown \"type\": refused");
        return codeReply(1, "type must be 0 (port) or 1 (process id)");
    }
    // Only types 0 and 1 with a bad value get here, so testing for 0 is enough to choose the
    // wording.
    notes.push_back("announcement (608) of \"" + value + "\" refused: not a valid " +
                    (type == 0 ? "port" : "process id"));
    return codeReply(1,
                     "value must be a decimal " + std::string(type == 0 ? "port" : "process id"));
}

// Returns false, with reply untouched, for a number that has no case. A refusal still returns
// true, because reply then holds the error to send.
bool Tools::handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                   std::string& reply) {
    JsonPtr answer = newObject();
    set(answer.get(), "code", 0);
    switch (api) {
        case 608:
            reply = announce(request, notes);
            return true;
        case 1103:
            set(answer.get(), "deviceid", config.deviceId);
            break;
        case 629: {
            const std::string appid = stringMember(request, "appid").value_or("");
            // A configured id wins. Otherwise the id is derived from the device id and appid
            // joined by "/": device "D1" and appid "a" hash the text "D1/a". A missing appid is
            // treated as empty text.
            auto configured = config.vendorIds.find(appid);
            set(answer.get(), "idforvendor",
                configured != config.vendorIds.end()
                    ? configured->second
                    : "vid-" + stableHash(config.deviceId + "/" + appid));
            break;
        }
        case 646: {
            Push push;
            push.payload = stringMember(request, "payload").value_or("");
            // The payload is JSON carried as text inside the request, so it needs a parse of its
            // own. A refused message is noted but not added to pushes_.
            JsonPtr payload = parseStrict(push.payload);
            if (!isObject(payload.get())) {
                notes.push_back("push message refused: \"payload\" is not a JSON object text");
                reply = codeReply(1, "payload must be a JSON object text");
                return true;
            }
            push.title = stringMember(payload.get(), "title").value_or("");
            push.description = stringMember(payload.get(), "description").value_or("");
            push.appId = stringMember(payload.get(), "appId").value_or("");
            notes.push_back("push message: " + push.title + " - " + push.description);
            pushes_.push_back(push);
            trim(pushes_, config.recordLimit);
            break;
        }
        case 632:
            ++speedTests_;
            set(answer.get(), "download", config.speedDownload);
            set(answer.get(), "upload", config.speedUpload);
            set(answer.get(), "latency", config.speedLatencyMs);
            set(answer.get(), "unit", "Mbit/s");
            break;
        case 647: {
            Ravtool call;
            call.command = stringMember(request, "command").value_or("");
            call.flag = intMember(request, "ravtoolFlag").value_or(0);
            const CommandAnswer* known = findAnswer(config.ravtoolAnswers, call.command);
            // The call is recorded before the exit for unknown commands, so those show up in the
            // saved state too, with answered false.
            call.answered = known != nullptr;
            ravtool_.push_back(call);
            trim(ravtool_, config.recordLimit);
            if (!known) {
                notes.push_back("NOT EMULATED: ravtool command \"" + call.command +
                                "\" (no ravtool.answers entry in the config)");
                reply = notEmulated("ravtool command \"" + call.command + "\"");
                return true;
            }
            set(answer.get(), "code", known->code);
            set(answer.get(), "result", known->result);
            break;
        }
        case 648:
            ++diskIpsRequests_;
            notes.push_back(
                "access to all disk addresses requested (648): recorded; the model "
                "sends no notification 9 by itself");
            break;
        default:
            return false;
    }
    reply = compact(answer.get());
    return true;
}

JsonPtr Tools::save() const {
    JsonPtr state = newObject();
    JsonPtr pushes = newArray();
    for (const Push& push : pushes_) {
        JsonPtr object = newObject();
        set(object.get(), "appId", push.appId);
        set(object.get(), "title", push.title);
        set(object.get(), "description", push.description);
        set(object.get(), "payload", push.payload);
        // The loop variable push hides the free function of that name, hence the qualified call.
        // release() hands the object over to the array.
        sim::model::push(pushes.get(), object.release());
    }
    set(state.get(), "pushes", pushes.release());
    JsonPtr ravtool = newArray();
    for (const Ravtool& call : ravtool_) {
        JsonPtr object = newObject();
        set(object.get(), "command", call.command);
        set(object.get(), "ravtoolFlag", call.flag);
        set(object.get(), "answered", call.answered);
        push(ravtool.get(), object.release());
    }
    set(state.get(), "ravtool", ravtool.release());
    set(state.get(), "speedTests", speedTests_);
    set(state.get(), "diskIpsRequests", diskIpsRequests_);
    return state;
}

// Clears first, so a null state leaves empty lists and zero counters. Entries are appended as they
// are read: an exception midway leaves the earlier ones in place.
void Tools::load(json_object* state) {
    start(ModelConfig{});
    if (!state) return;
    const std::string where = "state.tools";
    checkMembers(state, {"pushes", "ravtool", "speedTests", "diskIpsRequests"}, where);
    json_object* pushes = readArray(state, "pushes", where);
    for (size_t i = 0; pushes && i < json_object_array_length(pushes); ++i) {
        json_object* item = json_object_array_get_idx(pushes, i);
        // The path carries the index, so an error can point at one entry, such as
        // state.tools.pushes[2].
        const std::string at = where + ".pushes[" + std::to_string(i) + "]";
        // The braces fill Push in declaration order, payload first; reordering its fields would
        // silently swap the texts.
        pushes_.push_back({readString(item, "payload", "", at), readString(item, "title", "", at),
                           readString(item, "description", "", at),
                           readString(item, "appId", "", at)});
    }
    json_object* ravtool = readArray(state, "ravtool", where);
    for (size_t i = 0; ravtool && i < json_object_array_length(ravtool); ++i) {
        json_object* item = json_object_array_get_idx(ravtool, i);
        const std::string at = where + ".ravtool[" + std::to_string(i) + "]";
        ravtool_.push_back({readString(item, "command", "", at),
                            readInt(item, "ravtoolFlag", 0, at),
                            readBool(item, "answered", false, at)});
    }
    speedTests_ = readInt(state, "speedTests", 0, where);
    diskIpsRequests_ = readInt(state, "diskIpsRequests", 0, where);
}

}  // namespace sim::model

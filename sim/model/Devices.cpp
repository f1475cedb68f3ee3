/*
 * Keeps the router's name, version and type and its connected devices, and answers requests about
 * them. start() copies these from the config, and from then on the copies are what is read and
 * changed, so switching a device's access leaves the config as it was. Request 618 changes a
 * device and records the change; listBody() then shows the new access to the web API. save() and
 * saveRouterInfo() write what load() reads back over the config's values.
 */
#include "sim/model/Devices.h"

#include <algorithm>
#include <cctype>

namespace sim::model {

namespace {

// Letter case is ignored, but separators are not: "AA:BB" equals "aa:bb" and differs from "AA-BB".
// The sizes are compared first because std::equal reads as many characters of b as a has.
bool sameMac(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // tolower is defined for unsigned char values and EOF, hence the unsigned
               // parameters.
               return std::tolower(x) == std::tolower(y);
           });
}

// One form for both the web API's list and the saved state, so a member renamed here must be
// renamed in load() too.
JsonPtr deviceJson(const DeviceEntry& device) {
    JsonPtr object = newObject();
    set(object.get(), "ip", device.ip);
    set(object.get(), "mac", device.mac);
    set(object.get(), "name", device.name);
    set(object.get(), "wanAccess", device.wanAccess);
    return object;
}

}  // namespace

// Also the first step of load(), which relies on it to clear the changes and to set the values
// that a state leaves out.
void Devices::start(const ModelConfig& config) {
    devices_ = config.devices;
    changes_.clear();
    name_ = config.routerName;
    version_ = config.routerVersion;
    type_ = config.routerType;
}

bool Devices::handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                     std::string& reply) {
    if (api == 622) {
        JsonPtr answer = newObject();
        set(answer.get(), "code", 0);
        set(answer.get(), "name", name_);
        set(answer.get(), "version", version_);
        set(answer.get(), "type", type_);
        reply = compact(answer.get());
        return true;
    }
    if (api != 618) return false;
    const std::string mac = stringMember(request, "mac").value_or("");
    const std::optional<bool> enable = boolMember(request, "enable");
    auto device = std::find_if(devices_.begin(), devices_.end(),
                               [&](const DeviceEntry& entry) { return sameMac(entry.mac, mac); });
    // Checked before the device, since a missing or non-boolean value must not be taken for false
    // and cut a device off.
    if (!enable) {
        notes.push_back("internet access request without a boolean \"enable\": refused");
        reply = codeReply(1, "enable must be true or false");
    } else if (device == devices_.end()) {
        notes.push_back("internet access of unknown device \"" + mac + "\" refused");
        reply = codeReply(1, "no connected device " + mac);
    } else {
        device->wanAccess = *enable;
        // The record takes the address as the device list spells it, not as the request did. A
        // request that sets the value a device already has is recorded too.
        changes_.push_back({device->mac, *enable, stringMember(request, "appid").value_or("")});
        trim(changes_, config.recordLimit);
        notes.push_back("internet access of " + device->mac + " (" + device->name + ") " +
                        (*enable ? "enabled" : "disabled"));
        reply = okReply();
    }
    return true;
}

std::string Devices::listBody() const {
    JsonPtr body = newObject();
    set(body.get(), "code", 0);
    JsonPtr list = newArray();
    // push() takes the object over, so the pointer gives it up with release(); otherwise both
    // would free it.
    for (const DeviceEntry& device : devices_) push(list.get(), deviceJson(device).release());
    set(body.get(), "list", list.release());
    return compact(body.get());
}

JsonPtr Devices::save() const {
    JsonPtr state = newObject();
    JsonPtr list = newArray();
    for (const DeviceEntry& device : devices_) push(list.get(), deviceJson(device).release());
    set(state.get(), "list", list.release());
    JsonPtr changes = newArray();
    for (const Change& change : changes_) {
        JsonPtr object = newObject();
        set(object.get(), "mac", change.mac);
        set(object.get(), "enable", change.enable);
        set(object.get(), "appid", change.appid);
        push(changes.get(), object.release());
    }
    set(state.get(), "wanAccessChanges", changes.release());
    return state;
}

JsonPtr Devices::saveRouterInfo() const {
    JsonPtr info = newObject();
    set(info.get(), "name", name_);
    set(info.get(), "version", version_);
    set(info.get(), "type", type_);
    return info;
}

// Lays a saved state over a fresh start from the config. Either argument may be null, and that
// half then keeps the config's values. The members are changed while reading, so a ModelError part
// way leaves some of them already replaced.
void Devices::load(json_object* devices, json_object* routerInfo, const ModelConfig& config) {
    start(config);
    if (devices) {
        const std::string where = "state.devices";
        checkMembers(devices, {"list", "wanAccessChanges"}, where);
        if (json_object* list = readArray(devices, "list", where)) {
            // A saved list replaces the config's devices and is not merged with them: an empty
            // list means no devices, while a state without a list keeps those of the config.
            devices_.clear();
            for (size_t i = 0; i < json_object_array_length(list); ++i) {
                json_object* item = json_object_array_get_idx(list, i);
                const std::string at = where + ".list[" + std::to_string(i) + "]";
                if (!isObject(item)) throw ModelError(at + " must be an object");
                DeviceEntry device;
                device.ip = readString(item, "ip", "", at);
                device.mac = readString(item, "mac", "", at);
                device.name = readString(item, "name", "", at);
                device.wanAccess = readBool(item, "wanAccess", true, at);
                devices_.push_back(device);
            }
        }
        json_object* changes = readArray(devices, "wanAccessChanges", where);
        for (size_t i = 0; changes && i < json_object_array_length(changes); ++i) {
            json_object* item = json_object_array_get_idx(changes, i);
            const std::string at = where + ".wanAccessChanges[" + std::to_string(i) + "]";
            changes_.push_back({readString(item, "mac", "", at),
                                readBool(item, "enable", false, at),
                                readString(item, "appid", "", at)});
        }
    }
    if (routerInfo) {
        const std::string where = "state.routerInfo";
        checkMembers(routerInfo, {"name", "version", "type"}, where);
        // The current value is the default, so a state that holds just the name keeps the config's
        // version and type.
        name_ = readString(routerInfo, "name", name_, where);
        version_ = readString(routerInfo, "version", version_, where);
        type_ = readString(routerInfo, "type", type_, where);
    }
}

}  // namespace sim::model

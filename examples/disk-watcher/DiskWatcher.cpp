// disk-watcher's callback object (DiskWatcher.h): reacts to U-disk notifications by listing the
// media library, answers the router's requests with its status as JSON, keeps its settings in the
// key/value store, starts downloads and reads the device list.
#include "DiskWatcher.h"

#include <json-c/json.h>

#include <iostream>
#include <memory>
#include <vector>

namespace {

// Owns one json-c object.
struct JsonDeleter {
    // json_object_put drops one reference, and the last one frees the object with everything added
    // to it, so children attached to a reply need no release of their own.
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonDeleter>;

// Gives the empty text when the member is absent or not a string. A null `object` works as well,
// because json-c's lookup then finds nothing; onRequest relies on this for text that does not
// parse.
std::string text(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (!json_object_object_get_ex(object, key, &value) ||
        !json_object_is_type(value, json_type_string)) {
        return "";
    }
    // The characters belong to `object`; returning a std::string copies them, so the result may
    // outlive it.
    return json_object_get_string(value);
}

// The add hands the new value's reference to `object`. Going through c_str() ends the text at its
// first NUL byte.
void put(json_object* object, const char* key, const std::string& value) {
    json_object_object_add(object, key, json_object_new_string(value.c_str()));
}
// An int argument such as the literal 0 picks this overload, since an integer conversion ranks
// above building a std::string.
void put(json_object* object, const char* key, int64_t value) {
    json_object_object_add(object, key, json_object_new_int64(value));
}

// json-c keeps the serialised text inside the object, so it is copied out here before the caller's
// Json releases it.
std::string answer(const Json& object) {
    return json_object_to_json_string_ext(object.get(), JSON_C_TO_STRING_PLAIN);
}

// The settings this plug-in keeps; each is one key of the key/value store.
const char* const kSettings[] = {"folder", "lastDisk"};

}  // namespace

// Actions match exactly and the first match returns. A request that is not JSON leaves `parsed`
// null, `action` becomes empty, and control falls through to status() just as for an unknown
// action.
std::string DiskWatcher::onRequest(const std::string& request) {
    Json parsed(json_tokener_parse(request.c_str()));
    std::string action = text(parsed.get(), "action");
    if (action == "set") return set(text(parsed.get(), "key"), text(parsed.get(), "value"));
    if (action == "download") return download(text(parsed.get(), "url"));
    if (action == "devices") return devices();
    if (action == "tools") return tools();
    return status();
}

std::string DiskWatcher::onTerminate() {
    std::cout << "disk-watcher: stopping" << std::endl;
    return "";
}

// countMedia() has to run before the lock is taken: it locks mutex_ itself, and std::mutex is not
// recursive, so calling it under the lock would deadlock.
void DiskWatcher::onUDiskAdded(const std::string& disk) {
    countMedia();
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts arrivals, not disks present: onUDiskRemoved does nothing, so plugging the same disk
    // in twice gives 2.
    ++disks_;
    router::DataTransfer::saveData("lastDisk", disk);
    std::cout << "disk-watcher: disk " << disk << ": " << images_ << " images, " << videos_
              << " videos, " << audio_ << " audio files" << std::endl;
}

// Path and type are ignored; each notification adds one, whatever happened to the file.
void DiskWatcher::onFileNotify(const std::string&, PluginNotifyType) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++fileEvents_;
}

void DiskWatcher::onAccessAllDiskIpsChanged(const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++accessChanges_;
}

// Lists the media without holding mutex_, so requests and other notifications are not held up by
// the three calls. The results gather in `counts` and are stored together under the lock, so
// status() cannot see new images beside old videos.
void DiskWatcher::countMedia() {
    int64_t counts[3] = {0, 0, 0};
    const router::MediaCategory categories[3] = {
        router::MediaCategory::Image, router::MediaCategory::Video, router::MediaCategory::Audio};
    for (int i = 0; i < 3; ++i) {
        // One page of up to 100 per kind is all a status needs.
        std::vector<boost::shared_ptr<router::MediaFile>> files;
        // `files` is fresh for each kind, so one kind's entries cannot add to the next. With a
        // page of 100, a library of 250 images counts as 100.
        router::DataTransfer::getMediaFiles(categories[i], 0, 100, 0, files);
        counts[i] = static_cast<int64_t>(files.size());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    images_ = counts[0];
    videos_ = counts[1];
    audio_ = counts[2];
}

std::string DiskWatcher::status() {
    Json reply(json_object_new_object());
    put(reply.get(), "code", 0);
    put(reply.get(), "app", "disk-watcher");
    // Held until the reply is built, so the six counts belong to one moment. Code called from here
    // must not lock mutex_ again.
    std::lock_guard<std::mutex> lock(mutex_);
    put(reply.get(), "disks", disks_);
    put(reply.get(), "images", images_);
    put(reply.get(), "videos", videos_);
    put(reply.get(), "audio", audio_);
    put(reply.get(), "fileEvents", fileEvents_);
    put(reply.get(), "accessChanges", accessChanges_);
    // A raw pointer until it is added to `reply` below, which then owns it; an early return in
    // between would leak it.
    json_object* settings = json_object_new_object();
    for (const char* key : kSettings) {
        // Declared inside the loop so that a key with nothing stored cannot show the previous
        // key's value.
        std::string value;
        router::DataTransfer::getData(key, value);
        put(settings, key, value);
    }
    json_object_object_add(reply.get(), "settings", settings);
    return answer(reply);
}

// A request without "value" arrives here as the empty text, which removes the setting. Any key is
// passed on, but status() shows only those listed in kSettings.
std::string DiskWatcher::set(const std::string& key, const std::string& value) {
    Json reply(json_object_new_object());
    put(reply.get(), "code", router::DataTransfer::saveData(key, value));
    return answer(reply);
}

std::string DiskWatcher::download(const std::string& url) {
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is the name. A
    // URL ending in "/a.mkv" gives "a.mkv"; one ending in "/" gives nothing and takes the fallback
    // name.
    std::string name = url.substr(url.rfind('/') + 1);
    if (name.empty()) name = "download";
    router::Downloader downloader;
    router::DownloadResult task =
        downloader.Download(url, "/userdata/downloads/" + name, false, "", false);
    Json reply(json_object_new_object());
    put(reply.get(), "code", task.errorCode);
    put(reply.get(), "id", task.id);
    // Progress is asked for only when the task started and has an id; otherwise the reply has no
    // "status" or "downloaded" member.
    if (task.errorCode == 0 && !task.id.empty()) {
        router::DownloadResult progress = downloader.GetDownloadProgress(task.id, false);
        put(reply.get(), "status", progress.downloadStatus);
        put(reply.get(), "downloaded", progress.fileDownloadedSize);
    }
    return answer(reply);
}

// The two calls report separately: "code" belongs to the device list and "routerCode" to the
// router information, so one can fail while the other's data is still returned.
std::string DiskWatcher::devices() {
    std::vector<router::DeviceInfo> list;
    router::DeviceManager* manager = router::DeviceManager::sGetInstance();
    int32_t code = manager->getConnectedDeviceList(list);
    router::RouterInfo info;
    int32_t infoCode = manager->getRouterInfo(info);
    Json reply(json_object_new_object());
    put(reply.get(), "code", code);
    json_object* array = json_object_new_array();
    for (const router::DeviceInfo& device : list) {
        json_object* entry = json_object_new_object();
        put(entry, "ip", device.ip);
        put(entry, "mac", device.mac);
        json_object_array_add(array, entry);
    }
    json_object_object_add(reply.get(), "devices", array);
    put(reply.get(), "routerCode", infoCode);
    put(reply.get(), "router", info.name + " " + info.version);
    return answer(reply);
}

// One call of each remaining tool, to show what they return under the simulator.
std::string DiskWatcher::tools() {
    Json reply(json_object_new_object());
    std::string result;
    // Creating, opening and querying share the id "vpn1", so their order matters.
    router::VpnInfo vpn("vpn1", "wireguard", "10.0.0.2", "vpn.example.com", "51820");
    put(reply.get(), "vpnCreate", router::VpnControllor::createVpn(vpn, result));
    put(reply.get(), "vpnOpen", router::VpnControllor::openVpn("vpn1", result));
    // `result` is reused by several calls; clearing it here keeps text from create and open out of
    // "vpnResult".
    result.clear();
    put(reply.get(), "vpnStatus", router::VpnControllor::getVpnStatus("vpn1", result));
    put(reply.get(), "vpnResult", result);
    result.clear();
    router::ProxyTools::revProxyCreate("diskwatcher", "127.0.0.1:8080", "http", result);
    put(reply.get(), "revProxy", router::ProxyTools::revProxyReload("diskwatcher", result));
    put(reply.get(), "privacy", router::PrivacyTools::httpSecuritySwitch(true));
    std::string command;
    // Gives 0 or 13, while `command` receives PluginCenter's whole reply text, not just the output
    // of the command line.
    put(reply.get(), "command", runSysCommand("uptime", command));
    put(reply.get(), "commandResult", command);
    std::string vendorId;
    put(reply.get(), "vendorIdCode", router::PluginTools::getIdForVendor(vendorId));
    put(reply.get(), "vendorId", vendorId);
    put(reply.get(), "deviceId", router::DataTransfer::getDeviceId());
    put(reply.get(), "push", router::PluginTools::sendPush("disk-watcher", "tools checked"));
    std::string local;
    put(reply.get(), "localShell", router::PluginTools::sCallSystem("echo local", local) ? 1 : 0);
    put(reply.get(), "localOutput", local);
    return answer(reply);
}

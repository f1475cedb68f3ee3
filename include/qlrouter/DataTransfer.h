#pragma once

#include <qlrouter/Export.h>
#include <qlrouter/MediaFile.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class IThriftNotifier;

namespace router {

// Static operations: the data-transfer endpoint, the key/value store, media and device id.
// Defined by subsystem: runtime/DataTransferEndpoint.cpp (start, stop), runtime/Announcement.cpp
// (setPort, setPid), storage/KeyValueStore.cpp (the key/value store), services/MediaLibrary.cpp
// (getMediaFiles), tools/DeviceIdentity.cpp (getDeviceId).
class QLROUTER_API DataTransfer {
public:
    virtual ~DataTransfer() = default;

    // Data-transfer endpoint.
    // Runs the service endpoint as Plugin::startThrift does, with every `request` answered by
    // `notifier` (the empty text when null; not owned) and no notification delivered. Returns
    // true when its loop ends; false only when every port up to 65535 failed.
    static bool start(IThriftNotifier* notifier);
    // Ends the loop of start (in this process) from any thread. False when none was running.
    static bool stop();
    // Announcements, as Plugin::setPort and Plugin::setPid().
    static bool setPort(const std::string& port);
    static bool setPid();

    // Media library.
    // One page of `category` from DataCenter (request 55), appended to `files` as records of the
    // category's class, paths as the app sees them. The caller advances `cursor` itself.
    // Returns 0, or 4 when the reply is not JSON (a failed call included; `files` unchanged).
    // A value outside MediaCategory is sent with an empty "category" and yields no records.
    static int32_t getMediaFiles(MediaCategory category, long cursor, long count, long ts,
                                 std::vector<boost::shared_ptr<MediaFile>>& files);

    // Device identity.
    // The router's device id (request 1103), or the empty text when the manifest has no plug-in
    // id (nothing sent), PluginCenter cannot be reached or the reply holds no text "deviceid".
    // Writes "getDeviceId begin ", "getDeviceId pluginid is " and, once a reply object has come,
    // "getDeviceId deviceId is " lines.
    static std::string getDeviceId();

    // Key/value store.
    // Small named texts kept in "/etc/plugin_config" (setting "key" + the app's key), with a
    // process-wide cache in front. Safe from several threads and processes at once. Codes:
    // 0 success, 3 the file cannot be opened, created, read or written, 4 a key that cannot be
    // stored (see kKeyRefused), 6 "/etc/" cannot be created, 9 the file lock failed.

    // A key whose setting name ("key" + key) is no libconfig name: only letters, digits, '-',
    // '_' and '*' can follow the prefix. Refused before the cache or the file is touched.
    static constexpr int32_t kKeyRefused = 4;

    // Stores `value` under `key`; the empty value removes the key. A value equal to the one this
    // process last saved for `key` returns 0 at once. The cache takes the value only once the
    // file holds it.
    static int32_t saveData(const std::string& key, const std::string& value);
    // The value this process saved for `key`, else the file's (the empty text when absent). A
    // read from the file does not fill the cache. `value` is left alone on a failure.
    static int32_t getData(const std::string& key, std::string& value);
    // The file halves of the two operations, without the cache. The file is replaced as a whole
    // (a new file renamed over it), so a reader or a crash never sees a partial file.
    static int32_t saveDataToConfig(const std::string& key, const std::string& value);
    static int32_t getDataFromConfig(const std::string& key, std::string& value);
    // Makes `path` and its missing parents (mode 0755, less the umask); existing directories keep
    // their mode. True when `path` is a directory afterwards. A full device writes
    // "create directory <path>, No space left on device" without a line end.
    static bool sCreateDirectory(const std::string& path);

    // The cache: what this process saved, by the app's key. Open for inspection; hold
    // sDataMapMutex_ while reading it when another thread may be saving.
    static std::map<std::string, std::string> sDataMap_;
    static std::mutex sDataMapMutex_;
};

}  // namespace router

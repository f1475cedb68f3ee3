// disk-watcher's own tests: its callback object called as the router calls it, against the
// substitute router with the plug-in's manifest and the demo's router config. Each case runs in
// a sandbox of its own (qlrouter_add_test in ../CMakeLists.txt), so ctest -j runs them at once.
#include <json-c/json.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "../DiskWatcher.h"
#include "sim/RouterFixture.h"

namespace {

// One reply read as JSON; a missing member reads as 0 or the empty text.
class Reply {
public:
    // Text that is not JSON leaves object_ null. The json-c calls used here accept null, so such a
    // reply reads as empty instead of crashing the test.
    explicit Reply(const std::string& text) : object_(json_tokener_parse(text.c_str())) {}
    ~Reply() { json_object_put(object_); }
    // Each Reply holds the single reference it releases in its destructor; a copy would release it
    // twice.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // An expected 0 does not by itself show that the member is present.
    int64_t number(const char* key) const { return json_object_get_int64(member(key)); }
    std::string text(const char* key) const {
        const char* value = json_object_get_string(member(key));
        return value == nullptr ? "" : value;
    }
    // Looks one level down, inside "settings". If that object is missing, the second lookup gets
    // null and `value` stays null.
    std::string setting(const char* key) const {
        json_object* settings = member("settings");
        json_object* value = nullptr;
        json_object_object_get_ex(settings, key, &value);
        return value == nullptr ? "" : json_object_get_string(value);
    }

private:
    // The pointer is borrowed from object_ and must not be released or kept beyond this Reply.
    json_object* member(const char* key) const {
        json_object* value = nullptr;
        json_object_object_get_ex(object_, key, &value);
        return value;
    }
    json_object* object_;
};

// Creates each parent directory in turn. The search starts at 1 to skip the root slash:
// "/userdisk/data/photos/a.jpg" makes "/userdisk", "/userdisk/data" and "/userdisk/data/photos",
// then writes the file. mkdir's result is ignored because the directories may already exist from
// an earlier call.
void writeFile(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
    std::ofstream(path) << "sample";
}

class DiskWatcherTest : public sim::RouterFixture {
protected:
    // GoogleTest runs the constructor before SetUp(), so both paths are in place by then.
    DiskWatcherTest() {
        manifestFile = DISK_WATCHER_SOURCE_DIR "/disk-watcher.manifest";
        modelConfig = DISK_WATCHER_SOURCE_DIR "/demo-config.json";
    }

    std::string request(const std::string& json) { return watcher.onRequest(json); }

    // GoogleTest builds a new fixture for each test, so the counts start at 0 every time.
    DiskWatcher watcher;
};

TEST_F(DiskWatcherTest, StatusBeforeAnyNotification) {
    Reply status(request(R"({"action":"status"})"));
    EXPECT_EQ(status.number("code"), 0);
    EXPECT_EQ(status.text("app"), "disk-watcher");
    for (const char* count : {"disks", "images", "videos", "audio", "fileEvents"}) {
        EXPECT_EQ(status.number(count), 0) << count;
    }
    EXPECT_EQ(status.setting("folder"), "");
}

// Checks the setting by two routes: straight from the store, then through the watcher's own
// status.
TEST_F(DiskWatcherTest, ASettingIsKeptInTheKeyValueStore) {
    Reply set(request(R"({"action":"set","key":"folder","value":"/userdata/photos"})"));
    EXPECT_EQ(set.number("code"), 0);
    std::string stored;
    EXPECT_EQ(router::DataTransfer::getDataFromConfig("folder", stored), 0);
    EXPECT_EQ(stored, "/userdata/photos");
    EXPECT_EQ(Reply(request(R"({"action":"status"})")).setting("folder"), "/userdata/photos");
}

TEST_F(DiskWatcherTest, AUDiskListsTheMediaLibraryAndIsRemembered) {
    // Two images, one video and one audio file, so the image count differs from the others. They
    // must exist before the notification, because onUDiskAdded lists the library before it
    // returns.
    for (const char* file : {"photos/a.jpg", "photos/b.png", "videos/c.mp4", "music/d.mp3"}) {
        writeFile(std::string("/userdisk/data/") + file);
    }
    watcher.onUDiskAdded("/userdisk/usb1");
    Reply status(request(R"({"action":"status"})"));
    EXPECT_EQ(status.number("disks"), 1);
    EXPECT_EQ(status.number("images"), 2);
    EXPECT_EQ(status.number("videos"), 1);
    EXPECT_EQ(status.number("audio"), 1);
    EXPECT_EQ(status.setting("lastDisk"), "/userdisk/usb1");
    int listings = 0;
    // The comparison adds 1 for each matching call. The status request comes earlier, so the total
    // of 3 also shows that status() reports stored counts without listing again.
    for (const sim::Call& call : router.dataCenter.calls()) listings += call.api == 55;
    EXPECT_EQ(listings, 3) << "one getMediaFiles (55) per kind of media";
}

TEST_F(DiskWatcherTest, FileAndAccessNotificationsAreCounted) {
    // The handler ignores the type, so two different values must both count.
    watcher.onFileNotify("/userdisk/data/photos/beach.jpg", static_cast<PluginNotifyType>(3));
    watcher.onFileNotify("/userdisk/data/music/song.mp3", static_cast<PluginNotifyType>(7));
    watcher.onAccessAllDiskIpsChanged("192.168.1.10");
    Reply status(request(R"({"action":"status"})"));
    EXPECT_EQ(status.number("fileEvents"), 2);
    EXPECT_EQ(status.number("accessChanges"), 1);
}

TEST_F(DiskWatcherTest, ADownloadStartsInTheRouter) {
    Reply reply(request(R"({"action":"download","url":"http://downloads.example.com/a.mkv"})"));
    EXPECT_EQ(reply.number("code"), 0);
    EXPECT_NE(reply.text("id"), "");
    // The file name comes from the last part of the URL; finding it in the exported state shows
    // that the download reached the router model, not just that the reply looked right.
    EXPECT_NE(model().exportState().find("a.mkv"), std::string::npos);
}

TEST_F(DiskWatcherTest, DevicesAndRouterInformationFromTheConfig) {
    Reply reply(request(R"({"action":"devices"})"));
    EXPECT_EQ(reply.number("code"), 0);
    // devices() joins name and version with one space: "Demo router" and "2.1.0".
    EXPECT_EQ(reply.text("router"), "Demo router 2.1.0");
}

TEST_F(DiskWatcherTest, ARefusedCapabilityShowsInTheDeviceList) {
    // Must be set before the request. The router answers with code 5, but the reply carries what
    // getConnectedDeviceList returns, expected here as 10.
    router.pluginCenter.reply(614, sim::Reply{R"({"code":5})"});
    EXPECT_EQ(Reply(request(R"({"action":"devices"})")).number("code"), 10);
}

TEST_F(DiskWatcherTest, ToolsAnswerAsTheConfigSays) {
    Reply reply(request(R"({"action":"tools"})"));
    EXPECT_EQ(reply.text("vendorId"), "V-DISK-WATCHER");
    // Searched rather than compared, since runSysCommand hands back the whole reply text around
    // the command's output.
    EXPECT_NE(reply.text("commandResult").find("up 3 days"), std::string::npos)
        << reply.text("commandResult");
    EXPECT_EQ(reply.number("push"), 0);
}

}  // namespace

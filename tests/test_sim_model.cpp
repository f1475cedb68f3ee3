// The emulated router behind the substitute services, driven through the SDK's own calls: its
// state moves the way an app expects, refusals explain themselves, and the state round-trips.
#include <qlrouter/CommandRelay.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/PluginTools.h>
#include <qlrouter/PrivacyTools.h>
#include <qlrouter/ProxyTools.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/VpnControllor.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "sim/model/Media.h"
#include "sim/model/RouterModel.h"
#include "tests/support/RouterTest.h"

using namespace testing_support;
using router::DownloadResult;

namespace {

// The expected values below spell this id out again: the appdata path of a download, the key under
// vendorIds, the pluginID of a raw request and the prefix of the third-party proxy's cache
// argument. A change here has to be made there as well.
constexpr const char* kPlugin = "com.example.sim";
constexpr const char* kConfigPath = "/etc/sim-model-test.json";

// Blanks inside string values go too, so "Desk router" would become "Deskrouter". Text searched
// for in the result must therefore be written without spaces or newlines.
std::string withoutBlanks(std::string text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
        text.end());
    return text;
}

// The parent directories come first because the media tests put files in folders that don't exist
// yet. The content is `size` bytes long, which is the number the media queries are expected to
// report.
void makeFile(const std::string& path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, std::string(size, 'x'));
}

}  // namespace

// Fixture for tests that talk to the model through the SDK. startModel attaches a model to
// `router`, SDK calls are then answered from its state, and the tests check the SDK's results, the
// exported state and the collected notes. Time stands still unless advance moves it, so progress
// can be checked to the byte.
class ModelTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        writeManifest(kPlugin, kTestToken, "Sim test", "http://127.0.0.1:8080/");
    }
    void TearDown() override {
        // The router stops before notesMutex is taken, because the note callback locks the same
        // mutex on whatever thread reports a note.
        router.stop();
        std::lock_guard<std::mutex> lock(notesMutex);
        // This applies to each test of the fixture, whatever else it checks. It sees the notes
        // still in the list at the end; the capability test empties the list before each of its
        // cases.
        for (const std::string& note : notes) {
            EXPECT_EQ(note.find(kTestToken), std::string::npos) << "a note shows the token";
        }
    }

    // Builds the model from `config` (none: the defaults), on a clock the test moves.
    void startModel(const std::string& config = "") {
        // An empty config writes no file and hands the constructor an empty path, which selects
        // the defaults. Otherwise the file must be written first, since the constructor reads it
        // and throws if it is bad.
        if (!config.empty()) writeFile(kConfigPath, config);
        auto next = std::make_unique<sim::RouterModel>(config.empty() ? "" : kConfigPath);
        // The clock and the note callback are set before attach, so the first request already runs
        // on test time and its notes are kept. The lambda reads `now` at each call, so moving it
        // needs no further word to the model.
        next->setClock([this] { return std::chrono::milliseconds(now.load()); });
        next->onNote([this](const std::string& note) {
            std::lock_guard<std::mutex> lock(notesMutex);
            notes.push_back(note);
        });
        // The new model answers before the old one goes.
        next->attach(router);
        // The assignment destroys the model of an earlier startModel call in the same test, if
        // there was one. The capability test depends on this, as it starts five models in a row.
        model = std::move(next);
    }
    // The clock moves before the tick, so the tick works with the new time; the other way round,
    // progress would lag one step behind. At 100 bytes per second, advance(4000) adds 400 bytes to
    // a running task.
    void advance(int64_t milliseconds) {
        now += milliseconds;
        model->tick();
    }
    // Matches any part of any note collected so far, not just the latest one. A test that expects
    // a note to be absent has to think of earlier calls too.
    bool noted(const std::string& text) {
        std::lock_guard<std::mutex> lock(notesMutex);
        for (const std::string& note : notes) {
            if (note.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Used as the failure message of the note checks. It locks notesMutex, which is not recursive,
    // so it must not be called while that mutex is held.
    std::string allNotes() {
        std::lock_guard<std::mutex> lock(notesMutex);
        std::string all;
        for (const std::string& note : notes) all += note + "\n";
        return all;
    }
    // Fetches the whole list anew and picks one entry, so each call shows the state of that
    // moment. An id that isn't listed gives errorCode -1, which is how the tests recognise a
    // deleted or reset task.
    DownloadResult task(const std::string& id) {
        std::vector<DownloadResult> list;
        EXPECT_EQ(router::Downloader().GetDownloadList(list), 0);
        for (const DownloadResult& entry : list) {
            if (entry.id == id) return entry;
        }
        DownloadResult missing;
        missing.errorCode = -1;
        return missing;
    }

    // Atomic because the model's clock may be read on another thread while the test moves it. The
    // value is in milliseconds, and the download checks depend on how far it moves, not on where
    // it starts.
    std::atomic<int64_t> now{1000};
    std::unique_ptr<sim::RouterModel> model;
    std::mutex notesMutex;
    std::vector<std::string> notes;
};

// --- Downloads ---------------------------------------------------------------------------------

TEST_F(ModelTest, DownloadRunsPausesResumesCompletesAndIsDeleted) {
    // At 100 bytes per second a file of 1000 bytes takes 10 s, and maxActive 1 makes the second
    // task wait for the first.
    startModel(R"({"downloads": {"fileSize": 1000, "bytesPerSecond": 100, "maxActive": 1}})");
    router::Downloader downloader;
    const DownloadResult first =
        downloader.Download("http://a.example/one.bin", "/userdata/one.bin", false, "", false);
    const DownloadResult second =
        downloader.Download("http://a.example/two.bin", "two.bin", false, "", true);
    ASSERT_EQ(first.errorCode, 0);
    ASSERT_EQ(second.errorCode, 0);
    ASSERT_FALSE(first.id.empty());
    ASSERT_NE(first.id, second.id);

    // The request's path, as the SDK rewrote it, is what the task list shows.
    std::string text;
    ASSERT_EQ(downloader.GetDownloadList(text), 0);
    // The two requests cover both kinds of path: /userdata/ turns into /userdisk/data/, while a
    // bare file name lands in the plug-in's own appdata directory.
    EXPECT_NE(text.find("\"path\":\"/userdisk/data/one.bin\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\":\"/userdisk/appdata/com.example.sim/two.bin\""),
              std::string::npos)
        << text;

    // One runs, the other waits for the free slot.
    EXPECT_EQ(task(first.id).downloadStatus, 2);
    EXPECT_EQ(task(second.id).downloadStatus, 1);
    advance(4000);
    DownloadResult progress = downloader.GetDownloadProgress(first.id, false);
    EXPECT_EQ(progress.errorCode, 0);
    EXPECT_EQ(progress.fileTotalSize, 1000);
    EXPECT_EQ(progress.fileDownloadedSize, 400);
    EXPECT_EQ(progress.downloadStatus, 2);

    // Pausing frees the slot; the paused task stands still.
    EXPECT_EQ(downloader.PauseDownloadItems({first.id}).errorCode, 0);
    EXPECT_EQ(task(first.id).downloadStatus, 4);
    // The clock hasn't moved since the pause, so the waiting task must get the slot without any
    // time passing.
    EXPECT_EQ(task(second.id).downloadStatus, 2);
    // Twenty seconds are twice what the second task needs, so its count must stop at the file size
    // of 1000 instead of running on to 2000.
    advance(20000);
    EXPECT_EQ(task(first.id).fileDownloadedSize, 400);
    EXPECT_EQ(task(second.id).downloadStatus, 8);
    EXPECT_EQ(task(second.id).fileDownloadedSize, 1000);

    // Resumed, it goes on from where it stood.
    downloader.ResumeDownloadItems({first.id});
    // The 20 s spent paused don't count: 400 bytes plus 3 s at 100 gives 700. The next 3 s bring
    // exactly the missing 300, so a task that just reaches its size must already be complete.
    advance(3000);
    EXPECT_EQ(task(first.id).fileDownloadedSize, 700);
    advance(3000);
    EXPECT_EQ(task(first.id).downloadStatus, 8);
    EXPECT_EQ(task(first.id).fileDownloadedSize, 1000);

    // One known and one unknown id in the same call: the known task must still go, and the unknown
    // one must leave a note instead of stopping the rest.
    downloader.DeleteDownloadItems({first.id, "no-such-task"}, true);
    EXPECT_EQ(task(first.id).errorCode, -1) << "deleted task still listed";
    EXPECT_EQ(task(second.id).errorCode, 0);
    EXPECT_TRUE(noted("download task \"no-such-task\" unknown")) << allNotes();
}

// The config entries are matched as parts of a URL: "blocked.example" is a host, "flaky" a piece
// of a file name. With 10 s at 1000 bytes per second even the 5000 bytes of big.iso finish, while
// the flaky file stops at half of its 1000, at 500.
TEST_F(ModelTest, DownloadOutcomesFollowTheConfig) {
    startModel(R"({"downloads": {"fileSize": 1000, "bytesPerSecond": 1000,
                                "refuseUrls": ["blocked.example"], "failUrls": ["flaky"],
                                "sizes": {"big.iso": 5000}}})");
    router::Downloader downloader;
    struct Case {
        const char* url;
        int32_t startCode;
        int32_t statusAfter;  // after 10 s; -1 when no task is made
        int64_t downloadedAfter;
    } cases[] = {
        {"http://ok.example/file", 0, 8, 1000},
        {"http://ok.example/big.iso", 0, 8, 5000},
        {"http://blocked.example/file", 5, -1, 0},
        {"http://ok.example/flaky.bin", 0, 16, 500},
    };
    // All cases share one model and one clock that keeps adding up, so each download is measured
    // over the 10 s after its own start.
    for (const Case& c : cases) {
        const DownloadResult started = downloader.Download(c.url, "", true, "", false);
        EXPECT_EQ(started.errorCode, c.startCode) << c.url;
        // A refused download has no id to ask about, so the case ends here and the clock stays
        // where it is.
        if (c.statusAfter < 0) {
            EXPECT_TRUE(started.id.empty()) << c.url;
            continue;
        }
        advance(10000);
        const DownloadResult progress = downloader.GetDownloadProgress(started.id, false);
        EXPECT_EQ(progress.downloadStatus, c.statusAfter) << c.url;
        EXPECT_EQ(progress.fileDownloadedSize, c.downloadedAfter) << c.url;
    }
    // The note carries the service's number, 2010, while the app got errorCode 5 for the same
    // refusal. Looking for one in place of the other would miss it.
    EXPECT_TRUE(noted("refused with 2010")) << allNotes();
    EXPECT_TRUE(noted("failed half way")) << allNotes();

    // An unknown task is the service's refusal; several urls make one task each.
    EXPECT_EQ(downloader.GetDownloadProgress("dl-999", false).errorCode, 5);
    std::vector<DownloadResult> results;
    // The semicolon separates the URLs. The call as a whole returns 0 although one URL is refused;
    // each outcome stands in its own entry, in the order of the URLs.
    ASSERT_EQ(
        downloader.multiDownload("http://ok.example/m1;http://blocked.example/m2", "/tmp", results),
        0);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].errorCode, 0);
    EXPECT_FALSE(results[0].id.empty());
    EXPECT_EQ(results[1].errorCode, 5);
}

// --- Media library ------------------------------------------------------------------------------

TEST_F(ModelTest, MediaLibraryPagesOverTheFilesByExtension) {
    // The files are made under /userdisk/data but reported under /userdata. They cover the rules
    // for counting: .jpeg and .jpg are both images, .PNG matches despite its capitals, the .thumbs
    // folder is hidden, and notes.txt belongs to no category.
    makeFile("/userdisk/data/c.jpeg", 3);
    makeFile("/userdisk/data/photos/a.jpg", 10);
    makeFile("/userdisk/data/photos/b.PNG", 20);
    makeFile("/userdisk/data/photos/.thumbs/t.jpg", 1);
    makeFile("/userdisk/data/films/holiday trip.mp4", 40);
    makeFile("/userdisk/data/music/song.flac", 50);
    makeFile("/userdisk/data/notes.txt", 5);
    startModel();

    using router::DataTransfer;
    using router::MediaCategory;
    std::vector<boost::shared_ptr<router::MediaFile>> files;
    // The numbers after the category are the cursor and the page size. The files are expected in
    // path order, so the first page of two holds c.jpeg and photos/a.jpg.
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 0, 2, 0, files), 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->path, "/userdata/c.jpeg");
    EXPECT_EQ(files[0]->size, 3);
    EXPECT_EQ(files[1]->path, "/userdata/photos/a.jpg");
    // Results are appended to `files`. The page starting at 2 has only b.PNG left, so the vector
    // grows from 2 to 3 entries instead of shrinking to 1.
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 2, 2, 0, files), 0);
    ASSERT_EQ(files.size(), 3u) << "the hidden thumbnail must not count";
    EXPECT_EQ(files[2]->path, "/userdata/photos/b.PNG");
    EXPECT_NE(dynamic_cast<router::ImageMediaFile*>(files[2].get()), nullptr);
    // Three images have the indexes 0 to 2, so cursor 3 is the first one past the end. That is no
    // error: the call returns 0 and appends nothing.
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 3, 2, 0, files), 0);
    EXPECT_EQ(files.size(), 3u) << "a cursor past the end gives nothing";

    std::vector<boost::shared_ptr<router::MediaFile>> videos;
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Video, 0, 10, 0, videos), 0);
    ASSERT_EQ(videos.size(), 1u);
    // The list holds base-class pointers, and movieName belongs to the video type, so the cast
    // both checks the type made for the category and gives access to the name. movieName is the
    // file name without its extension; the url has the blank as %20.
    auto* video = dynamic_cast<router::VideoMediaFile*>(videos[0].get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->path, "/userdata/films/holiday trip.mp4");
    EXPECT_EQ(video->movieName, "holiday trip");
    EXPECT_NE(video->url.find("holiday%20trip.mp4"), std::string::npos) << video->url;

    std::vector<boost::shared_ptr<router::MediaFile>> audio;
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Audio, 0, 10, 0, audio), 0);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]->size, 50);

    // A file made later is seen by the next query: the library is read afresh.
    makeFile("/userdisk/data/music/new.mp3", 7);
    // Queries append, so without the clear the vector would hold song.flac twice and new.mp3 once,
    // three entries instead of two.
    audio.clear();
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Audio, 0, 10, 0, audio), 0);
    EXPECT_EQ(audio.size(), 2u);

    // The console's counts are the files the queries page over, hidden ones and others left out.
    EXPECT_EQ(sim::model::Media::counts(), R"({"image":3,"video":1,"audio":2})");
}

// --- Capabilities -------------------------------------------------------------------------------

TEST_F(ModelTest, CapabilityRefusalsGiveTenAndNameTheKeyAndTheReason) {
    // Built at run time because it contains kTestToken; the other configs are plain literals.
    const std::string matching = "{\"token\": \"" + std::string(kTestToken) + "\"}";
    struct Case {
        const char* name;
        std::string config;
        int32_t code;
        const char* note;  // empty: granted, no refusal note
    } cases[] = {
        {"defaults, manifest token", "", 0, ""},
        {"config token matches", matching, 0, ""},
        {"wrong token", R"({"token": "another-token"})", 10,
         "capability support_download refused: wrong token"},
        {"not granted", R"({"capabilities": {"support_download": false}})", 10,
         "capability support_download refused: not granted in the config"},
        {"wrong plug-in id", R"({"pluginId": "com.example.other"})", 10,
         "capability support_download refused: wrong plug-in id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block releases the lock before startModel, whose model may report notes
            // through the same mutex. Clearing keeps a refusal of one case from satisfying or
            // spoiling the check of another.
            std::lock_guard<std::mutex> lock(notesMutex);
            notes.clear();
        }
        startModel(c.config);
        std::vector<DownloadResult> list;
        // Listing the downloads needs support_download, so this one call shows whether the
        // capability is granted: 0 if it is, 10 for a refusal of whatever reason. The reason
        // itself is found in the note.
        EXPECT_EQ(router::Downloader().GetDownloadList(list), c.code);
        if (*c.note) {
            EXPECT_TRUE(noted(c.note)) << allNotes();
        } else {
            EXPECT_FALSE(noted("refused")) << allNotes();
        }
    }
    // A key outside the config is refused as unknown.
    const std::string reply = ThriftClient::sCallPluginCenter(
        R"({"api":614,"pluginID":"com.example.sim","token":"t","key":"support_teleport"})");
    EXPECT_NE(reply.find("\"isValid\":false"), std::string::npos) << reply;
    EXPECT_TRUE(noted("capability support_teleport refused: unknown capability")) << allNotes();
}

// --- VPN
// ------------------------------------------------------------------------------------------

TEST_F(ModelTest, VpnSetUpStatusRoutesAndDown) {
    startModel();
    using router::VpnControllor;
    std::string result;
    ASSERT_EQ(VpnControllor::createVpn(
                  router::VpnInfo("vpn1", "l2tp", "vpn.example", "user", "secret"), result),
              0);
    EXPECT_EQ(result, "ok");
    // Creating a connection doesn't open it: the status stays "down" until openVpn is called.
    VpnControllor::getVpnStatus("vpn1", result);
    EXPECT_EQ(result, "down");
    VpnControllor::openVpn("vpn1", result);
    VpnControllor::getVpnStatus("vpn1", result);
    EXPECT_EQ(result, "up");
    VpnControllor::getVpnInfo("vpn1", result);
    // The third argument of VpnInfo comes back under the name param3, and the status in the same
    // answer follows the openVpn call.
    EXPECT_NE(result.find("\"param3\":\"vpn.example\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"status\":\"up\""), std::string::npos) << result;

    VpnControllor::registRtTable("vpn1", result);
    VpnControllor::checkRtTable("vpn1", result);
    EXPECT_EQ(result, "registered");
    VpnControllor::addToRtTable("vpn1", "10.0.0.0/8", "dev0", result);
    VpnControllor::addToRtTable("vpn1", "172.16.0.0/12", "dev0", result);
    VpnControllor::addToRtTable("vpn1", "192.168.9.0/24", "dev1", result);
    // With 2 and 2 the answer is the second and third of three routes, so counting starts at one;
    // a second page of two would hold only the third. Below, 0 and 0 ask for the whole list.
    VpnControllor::getRtTableList("vpn1", result, 2, 2);
    EXPECT_EQ(result, "172.16.0.0/12 dev0\n192.168.9.0/24 dev1");
    // The route and its device are given together, as they were added. The remaining routes keep
    // their order.
    VpnControllor::deleteInRtTable("vpn1", "172.16.0.0/12", "dev0", result);
    VpnControllor::getRtTableList("vpn1", result, 0, 0);
    EXPECT_EQ(result, "10.0.0.0/8 dev0\n192.168.9.0/24 dev1");

    VpnControllor::addSrc("vpn1", "192.168.1.100", result);
    // The new address replaces the old one, so the list must show a single entry and not both.
    VpnControllor::changeSrc("vpn1", "192.168.1.100", "192.168.1.101", result);
    VpnControllor::getSrcList("vpn1", result);
    EXPECT_EQ(result, "192.168.1.101");

    VpnControllor::closeVpn("vpn1", result);
    VpnControllor::getVpnStatus("vpn1", result);
    EXPECT_EQ(result, "down");

    // An unknown connection is a failed command: the SDK leaves `result` alone.
    result = "untouched";
    EXPECT_EQ(VpnControllor::openVpn("vpn2", result), 0);
    EXPECT_EQ(result, "untouched");
    EXPECT_TRUE(noted("vpntool up vpn2: no such connection")) << allNotes();
}

// --- Devices and router information ---------------------------------------------------------

TEST_F(ModelTest, DeviceListRouterInfoAndWanAccess) {
    // The second device has no name, which is allowed; the export shows it with an empty one.
    startModel(R"({"router": {"name": "Desk router", "version": "2.1", "type": "R1"},
                   "devices": [{"ip": "192.168.1.20", "mac": "AA:BB:CC:00:00:01", "name": "pc"},
                               {"ip": "192.168.1.21", "mac": "AA:BB:CC:00:00:02"}]})");
    auto* devices = router::DeviceManager::sGetInstance();
    std::vector<router::DeviceInfo> list;
    ASSERT_EQ(devices->getConnectedDeviceList(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ip, "192.168.1.20");
    EXPECT_EQ(list[1].mac, "AA:BB:CC:00:00:02");

    router::RouterInfo info;
    ASSERT_EQ(devices->getRouterInfo(info), 0);
    EXPECT_EQ(info.name, "Desk router");
    EXPECT_EQ(info.version, "2.1");
    EXPECT_EQ(info.type, "R1");

    // The MAC address is given in lower case but the config has it in capitals, so the comparison
    // must ignore case. The export keeps the config's spelling. An address that matches no device
    // gives 13.
    EXPECT_EQ(devices->setDeviceWanAccess("aa:bb:cc:00:00:02", false), 0);
    EXPECT_EQ(devices->setDeviceWanAccess("00:00:00:00:00:00", false), 13);
    EXPECT_TRUE(noted("internet access of unknown device")) << allNotes();
    const std::string state = withoutBlanks(model->exportState());
    EXPECT_NE(state.find("{\"ip\":\"192.168.1.21\",\"mac\":\"AA:BB:CC:00:00:02\",\"name\":\"\","
                         "\"wanAccess\":false}"),
              std::string::npos)
        << state;
    // The text breaks off after "enable" so that the entry may carry further members. It starts
    // with the opening bracket, so the change of the known device must be the first one recorded.
    EXPECT_NE(state.find("\"wanAccessChanges\":[{\"mac\":\"AA:BB:CC:00:00:02\",\"enable\":false"),
              std::string::npos)
        << state;
}

// --- Announcements, tools, proxies, switches ----------------------------------------------------

TEST_F(ModelTest, AnnouncementsAreRecordedForTheEndpoint) {
    startModel();
    // Zero means that nothing has been announced yet.
    EXPECT_EQ(model->announcedPort(), 0);
    EXPECT_EQ(model->announcedPid(), 0);
    EXPECT_TRUE(router::Plugin::sGetInstance()->setPort("10003"));
    EXPECT_TRUE(router::Plugin::sGetInstance()->setPid());
    EXPECT_EQ(model->announcedPort(), 10003);
    EXPECT_EQ(model->announcedPid(), static_cast<int>(::getpid()));
    // 99999 is above 65535, the highest port number. A refused value must not replace the accepted
    // one, so 10003 still stands afterwards.
    EXPECT_FALSE(router::Plugin::sGetInstance()->setPort("99999")) << "not a port";
    EXPECT_EQ(model->announcedPort(), 10003);
    // A reset puts the emulated router back, but the plug-in's process is still running and
    // listening, so its announced port has to survive.
    model->reset();
    EXPECT_EQ(model->announcedPort(), 10003) << "reset forgets the running plug-in";
}

TEST_F(ModelTest, ToolsProxiesAndSwitchesAreRecordedAndAnswered) {
    // The vendor id is looked up by plug-in id, and the ravtool answers by command text. "ebit
    // off" has no entry, so its reply must say that it isn't emulated.
    startModel(R"({"router": {"deviceId": "DEV-42", "vendorIds": {"com.example.sim": "V-7"}},
                   "ravtool": {"answers": {"ebit on": {"code": 0, "result": "enabled"}}}})");
    using router::PluginTools;
    EXPECT_EQ(router::DataTransfer::getDeviceId(), "DEV-42");
    std::string vendor;
    EXPECT_EQ(PluginTools::getIdForVendor(vendor), 0);
    EXPECT_EQ(vendor, "V-7");
    EXPECT_EQ(PluginTools::sendPush("Hello", "World"), 0);
    PluginTools::doSpeedTest();
    std::string ravtool;
    PluginTools::ravtoolEbit("ebit on", 1, ravtool);
    EXPECT_NE(ravtool.find("\"result\":\"enabled\""), std::string::npos) << ravtool;
    PluginTools::ravtoolEbit("ebit off", 1, ravtool);
    EXPECT_NE(ravtool.find("not emulated"), std::string::npos) << ravtool;

    router::PrivacyTools::TencentSecurity(true);
    router::PrivacyTools::ruleMgrControl(false, "games");
    std::string result;
    using router::ProxyTools;
    EXPECT_EQ(ProxyTools::revProxyCreate("web", "127.0.0.1:8080", "http", result), 0);
    EXPECT_EQ(ProxyTools::revProxyAdd("web", "/app", result), 0);
    EXPECT_EQ(ProxyTools::revProxyReload("web", result), 0);
    // Deleting a proxy that was never created is an error with code 13, and must leave "web"
    // alone.
    EXPECT_EQ(ProxyTools::revProxyDelete("nothing", result), 13);
    EXPECT_EQ(ProxyTools::openThridPartyProxy("a", "b", "c", "cache", result), 0);

    const std::string state = withoutBlanks(model->exportState());
    // Searching for pieces lets the export gain other members without breaking the test.
    // httpSecurity is null because no call here touched it, which differs from being switched off.
    // After the reload "/app" stands under entries with nothing pending, and the cache argument
    // has gained the plug-in id as prefix.
    for (const char* expected : {
             "\"title\":\"Hello\",\"description\":\"World\"",
             "\"speedTests\":1",
             "\"tencentSecurity\":true",
             "\"httpSecurity\":null",
             "\"ruleManager\":{\"games\":false}",
             "\"web\":{\"target\":\"127.0.0.1:8080\",\"option\":\"http\",\"entries\":[\"/app\"],"
             "\"pending\":[],\"reloads\":1}",
             "\"thirdParty\":{\"open\":true,\"args\":[\"a\",\"b\",\"c\",\"com.example.sim/"
             "cache\"]}",
             "\"answeredBy\":\"revproxy\"",
         }) {
        EXPECT_NE(state.find(expected), std::string::npos) << expected << "\n" << state;
    }
}

// --- Honest fidelity -----------------------------------------------------------------------------

TEST_F(ModelTest, WhatIsNotEmulatedIsRefusedLoudly) {
    // An answer may be a plain string, which means code 0 with that result, or an object with its
    // own code. The star in "cat *" stands for any rest of the line, so "cat /etc/x" gets code 1.
    startModel(R"({"commands": {"answers": {"uname -a": "Linux sim", "cat *": {"code": 1,
                                            "result": "no such file"}}}})");
    struct Case {
        const char* name;
        bool dataCenter;
        const char* request;
        const char* reply;  // a part of the reply
        const char* note;   // a part of the note
    } cases[] = {
        {"unknown api", false, R"({"api":999})", "\"msg\":\"not emulated: PluginCenter api 999\"",
         "NOT EMULATED: PluginCenter api 999"},
        {"api of the other service", false, R"({"api":504})", "\"code\":-1",
         "(the SDK sends it to DataCenter)"},
        {"no api", true, R"({"url":"x"})", "\"code\":-1", "without an integer \"api\""},
        {"unknown vpntool verb", false, R"({"api":615,"command":"vpntool teleport vpn1"})",
         "not emulated: vpntool teleport", "NOT EMULATED: vpntool teleport"},
        {"unknown media category", true, R"({"api":55,"category":"books"})", "\"code\":-1",
         "category \"books\" refused"},
    };
    // The requests are sent raw, as the SDK's own methods would not produce them. Since noted()
    // searches all notes so far, each case needs a note text that no earlier case leaves behind.
    for (const Case& c : cases) {
        const std::string reply = c.dataCenter ? ThriftClient::sCallDataCenter(c.request)
                                               : ThriftClient::sCallPluginCenter(c.request);
        EXPECT_NE(reply.find(c.reply), std::string::npos) << c.name << ": " << reply;
        EXPECT_TRUE(noted(c.note)) << c.name << "\n" << allNotes();
    }

    // Other command lines: answered from the config, else refused, never run.
    std::string result;
    EXPECT_EQ(runSysCommand("uname -a", result), 0);
    EXPECT_NE(result.find("\"result\":\"Linux sim\""), std::string::npos) << result;
    // The emulated command ends with code 1, but the SDK returns 13 for it; the command's own
    // output is still found in `result`.
    EXPECT_EQ(runSysCommand("cat /etc/x", result), 13);
    EXPECT_NE(result.find("no such file"), std::string::npos) << result;
    EXPECT_EQ(runSysCommand("touch /etc/ran-by-model", result), 13);
    EXPECT_NE(result.find("not emulated"), std::string::npos) << result;
    // The refusal alone would not prove that nothing happened, so the file that the command would
    // have made must be absent.
    EXPECT_FALSE(fileExists("/etc/ran-by-model"));
    EXPECT_TRUE(noted("NOT EMULATED: command \"touch /etc/ran-by-model\"")) << allNotes();
}

TEST_F(ModelTest, CommandsRunInTheSandboxOnlyWhenTheConfigSaysSo) {
    startModel(R"({"commands": {"run": true}})");
    std::string result;
    // Two commands joined by a semicolon: both the output and the file must appear, so the line
    // has to go through a shell.
    EXPECT_EQ(runSysCommand("echo from-the-shell; touch /etc/ran-by-model", result), 0);
    EXPECT_NE(result.find("from-the-shell"), std::string::npos) << result;
    EXPECT_TRUE(fileExists("/etc/ran-by-model"));
    // The SDK's return value is 13 for a failed command; the exit code 3 itself is kept in the
    // reply's "code".
    EXPECT_EQ(runSysCommand("exit 3", result), 13);
    EXPECT_NE(result.find("\"code\":3"), std::string::npos) << result;
}

// --- State -----------------------------------------------------------------------------------

TEST_F(ModelTest, ExportResetAndImportRoundTrip) {
    // "mode" comes from the config and "color" is saved later, so the reset can be checked both
    // ways: the first must return, the second must go.
    startModel(R"({"pluginConfig": {"mode": "start"}})");
    router::Downloader downloader;
    const DownloadResult started = downloader.Download("http://a.example/f", "", false, "", false);
    advance(1000);
    std::string result;
    router::VpnControllor::createVpn(router::VpnInfo("vpn1", "a", "b", "c", "d"), result);
    router::VpnControllor::openVpn("vpn1", result);
    router::DeviceManager::sGetInstance()->setDeviceWanAccess("3C:22:FB:10:00:01", false);
    router::PrivacyTools::httpSecuritySwitch(true);
    ASSERT_EQ(router::DataTransfer::saveDataToConfig("color", "red"), 0);

    const std::string exported = model->exportState();
    EXPECT_EQ(exported.find(kTestToken), std::string::npos);
    const std::string exportPath = "/userdisk/state/model.json";
    std::filesystem::create_directories("/userdisk/state");
    model->exportStateTo(exportPath);
    // The file holds the same text as exportState plus one newline.
    EXPECT_EQ(readFile(exportPath), exported + "\n");
    // The distance between the two iterators is the number of entries in the directory, which must
    // be just the export itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/userdisk/state"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file may stay behind";

    model->reset();
    std::string value;
    router::DataTransfer::getDataFromConfig("mode", value);
    EXPECT_EQ(value, "start") << "the store goes back to the config's";
    // `value` still holds "start" from the call before, so an empty string shows that the lookup
    // of a missing key really writes its result.
    router::DataTransfer::getDataFromConfig("color", value);
    EXPECT_EQ(value, "");
    EXPECT_EQ(task(started.id).errorCode, -1);
    // A connection the model doesn't know leaves `result` as it was, so "none" surviving the call
    // proves that vpn1 is gone.
    result = "none";
    router::VpnControllor::getVpnStatus("vpn1", result);
    EXPECT_EQ(result, "none");
    const std::string fresh = withoutBlanks(model->exportState());
    EXPECT_NE(fresh.find("\"httpSecurity\":null"), std::string::npos) << fresh;

    model->importState(readFile(exportPath));
    // Compared with all its blanks, so the import must restore each exported value and the export
    // must write it in the same way again.
    EXPECT_EQ(model->exportState(), exported);
    // The download ran for 1 s at the default speed before the export, which makes 1 MiB. The
    // clock hasn't moved since, so the imported task must stand at that same count.
    EXPECT_EQ(task(started.id).fileDownloadedSize, 1024 * 1024);
    router::VpnControllor::getVpnStatus("vpn1", result);
    EXPECT_EQ(result, "up");
    router::DataTransfer::getDataFromConfig("color", value);
    EXPECT_EQ(value, "red");
    std::vector<router::DeviceInfo> devices;
    EXPECT_EQ(router::DeviceManager::sGetInstance()->getConnectedDeviceList(devices), 0);
    // A new task after the import does not reuse an imported id.
    const DownloadResult next = downloader.Download("http://a.example/g", "", false, "", false);
    EXPECT_NE(next.id, started.id);

    // A bad state is refused whole, with the member named, and changes nothing.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"{not json", "not valid JSON"},
        {R"({"vpn": {"vpn9": {"status": "sideways"}}})", "state.vpn.vpn9.status"},
        {R"({"downloads": {"tasks": [{"id": "x", "downloadStatus": 3}]}})", "downloadStatus"},
        {R"({"colour": 1})", "unknown member \"colour\""},
    };
    // Each text fails in its own way: broken syntax, a word that is no VPN status, a number that
    // is no download status, and a member that doesn't exist. The message must point to the place.
    for (const Bad& b : bad) {
        try {
            model->importState(b.text);
            // Reached only if the import didn't throw. ADD_FAILURE records the failure and lets
            // the loop go on to the next text.
            ADD_FAILURE() << "accepted: " << b.text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(b.message), std::string::npos)
                << b.text << ": " << error.what();
        }
    }
    // vpn1 came from the good import; still being up shows that the four refused ones didn't clear
    // the state before failing.
    router::VpnControllor::getVpnStatus("vpn1", result);
    EXPECT_EQ(result, "up");
}

TEST_F(ModelTest, BadConfigFilesAreRefusedReadably) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1,2", "not valid JSON"},
        {R"({"downloads": {"bytesPerSecond": "fast"}})",
         "downloads.bytesPerSecond must be an integer"},
        {R"({"downloads": {"maxActive": 0}})", "downloads.maxActive must be above 0"},
        {R"({"capabilitys": {}})", "unknown member \"capabilitys\""},
        {R"({"pluginConfig": {"a b": "x"}})", "key \"a b\""},
    };
    for (const Case& c : cases) {
        // The constructor is called directly because reading the config is its job, so the
        // exception has to come from there. Its text must name the file as well as the faulty
        // member.
        writeFile(kConfigPath, c.text);
        try {
            sim::RouterModel bad(kConfigPath);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(kConfigPath), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << c.text << ": " << what;
        }
    }
    // A path that is given but doesn't exist is an error; only an empty path stands for the
    // defaults.
    EXPECT_THROW(sim::RouterModel("/etc/no-such-config.json"), std::runtime_error);
}

TEST_F(ModelTest, ConcurrentRequestsKeepTheStateWhole) {
    startModel();
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    std::mutex idsMutex;
    std::set<std::string> ids;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads are running.
        // The rest is shared by reference and stays valid until the joins below.
        threads.emplace_back([&, t] {
            router::Downloader downloader;
            for (int i = 0; i < kEach; ++i) {
                const DownloadResult started = downloader.Download(
                    "http://a.example/" + std::to_string(t) + "/" + std::to_string(i), "", false,
                    "", false);
                // Four threads tick while others are starting downloads, so ticks and requests
                // meet inside the model. The lock comes afterwards and covers just the set of ids;
                // held earlier, it would put the calls in a row.
                model->tick();
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.insert(started.id);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // A set drops duplicates, so an id given out twice would leave fewer than 4 * 10 = 40, as
    // would failed starts with empty ids. The list below must hold 40 as well, so no task was
    // lost.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<DownloadResult> list;
    router::Downloader().GetDownloadList(list);
    EXPECT_EQ(list.size(), static_cast<size_t>(kThreads * kEach));
}

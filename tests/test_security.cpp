// The library against a router whose replies are hostile: no reply text ever becomes part of a
// later command line, request or path; the files and directories the library creates are never
// world-writable, whatever the umask; and the token shows nowhere, even when the router echoes
// it. (Argument checks before a command line: test_vpn_control and test_proxy_tools; the
// loopback-only endpoint: test_endpoint.)
#include <qlrouter/CommandRelay.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/PluginTools.h>
#include <qlrouter/ProxyTools.h>
#include <qlrouter/VpnControllor.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RouterTest.h"

using sim::Reply;
using testing_support::kTestToken;

namespace {

// Every text a reply could carry into a later step: shell syntax, a path escape, SQL.
constexpr const char* kInjected = "x; touch /tmp/pwned #'\\\"$(id)`id`/../../etc/passwd' OR 1=1--";

std::string hostileReply() {
    const std::string text = std::string("\"") +
                             "x; touch /tmp/pwned #'\\\\\\\"$(id)`id`/../../etc/"
                             "passwd' OR 1=1--" +
                             "\"";
    return "{\"code\":0,\"isValid\":true,\"result\":" + text + ",\"deviceid\":" + text +
           ",\"idforvendor\":" + text + ",\"name\":" + text + ",\"version\":" + text +
           ",\"type\":" + text + ",\"info\":{\"id\":" + text + "},\"list\":[{\"id\":" + text +
           ",\"ip\":" + text + ",\"mac\":" + text + "}],\"items\":[{\"path\":" + text +
           "}],\"token\":\"" + kTestToken + "\"}";
}

// Every path under `root`, recursively.
std::vector<std::string> pathsUnder(const std::string& root) {
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        paths.push_back(it->path().string());
    }
    return paths;
}

}  // namespace

class SecurityTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest("com.example.secure", kTestToken, "Secure", "/ui");
    }
};

TEST_F(SecurityTest, ReplyContentNeverBecomesPartOfACommandRequestOrPath) {
    ASSERT_EQ(std::string(kInjected).find('\n'), std::string::npos);
    router.pluginCenter.replyDefault(Reply{hostileReply()});
    router.dataCenter.replyDefault(Reply{hostileReply()});
    router.web.route(router::kDeviceListPath, {200, hostileReply()});
    const auto before = pathsUnder("/userdisk").size();

    testing::internal::CaptureStdout();
    // Steps that read reply texts...
    std::string text;
    router::DataTransfer::getDeviceId();
    router::PluginTools::getIdForVendor(text);
    router::RouterInfo info;
    router::DeviceManager::sGetInstance()->getRouterInfo(info);
    std::vector<router::DeviceInfo> devices;
    router::DeviceManager::sGetInstance()->getConnectedDeviceList(devices);
    std::vector<router::DownloadResult> tasks;
    router::Downloader().GetDownloadList(tasks);
    std::vector<boost::shared_ptr<router::MediaFile>> files;
    router::DataTransfer::getMediaFiles(router::MediaCategory::Image, 0, 5, 0, files);
    router::VpnControllor::getVpnStatus("v1", text);
    // ...and then steps that send commands, requests and paths of their own.
    std::string result;
    router::VpnControllor::openVpn("v1", result);
    router::ProxyTools::revProxyReload("web1", result);
    router::Downloader().Download("http://a/1", "dl", false, "", false);
    router::Downloader().PauseDownloadItems({"t1"});
    router::DataTransfer::saveData("k1", "v1");
    const std::string printed = testing::internal::GetCapturedStdout();

    // The injected text came back into the app where the operations hand replies back...
    ASSERT_EQ(text, kInjected);
    // ...but no request the library sent afterwards carries it or any part of it.
    const size_t capability = router.pluginCenter.calls(614).size();
    EXPECT_GT(capability, 0u);
    for (const sim::Call& call : router.pluginCenter.calls()) {
        EXPECT_EQ(call.parameter.find("pwned"), std::string::npos) << call.parameter;
    }
    for (const sim::Call& call : router.dataCenter.calls()) {
        EXPECT_EQ(call.parameter.find("pwned"), std::string::npos) << call.parameter;
    }
    // No file or directory appeared under a name taken from a reply.
    EXPECT_FALSE(testing_support::fileExists("/tmp/pwned"));
    for (const char* root : {"/userdisk", "/etc"}) {
        for (const std::string& path : pathsUnder(root)) {
            EXPECT_EQ(path.find("pwned"), std::string::npos) << path;
            EXPECT_EQ(path.find("passwd'"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(pathsUnder("/userdisk").size(), before);
    // The router echoed the token in every reply; nothing the library printed repeats it.
    EXPECT_EQ(printed.find(kTestToken), std::string::npos);
}

TEST_F(SecurityTest, FilesAndDirectoriesTheLibraryCreatesAreNotWorldWritable) {
    const mode_t previous = ::umask(0);
    testing_support::removeFile(router::kStorePath);
    const int32_t saved = router::DataTransfer::saveData("key1", "value");
    const bool made = router::DataTransfer::sCreateDirectory("/userdisk/appdata/secure/a/b");
    ::umask(previous);
    ASSERT_EQ(saved, 0);
    ASSERT_TRUE(made);

    for (const std::string& path :
         {std::string(router::kStorePath), std::string("/userdisk/appdata/secure"),
          std::string("/userdisk/appdata/secure/a"), std::string("/userdisk/appdata/secure/a/b")}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << path << " is world-writable";
        EXPECT_EQ(info.st_mode & S_IWGRP, 0u) << path << " is group-writable";
    }
    // Nothing else that the store left beside its file (a temporary, a lock) is writable by all.
    for (const std::string& path : pathsUnder(router::kStoreDirectory)) {
        if (path.find("plugin_config") == std::string::npos) continue;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << path;
        }
    }
}

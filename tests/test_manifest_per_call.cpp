// Gated tool calls and the manifest: what each call sends and writes for every kind of manifest,
// and that each call opens the manifest once, its capability check and its own request both
// answered from that one reading.
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/ThriftClient.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/JsonMembers.h"
#include "tests/support/RouterTest.h"

using sim::Reply;
using testing_support::jsonText;
using testing_support::kTestToken;
using testing_support::writeManifest;

namespace {

// A gated operation, and how many times it reads a manifest key: the check reads "plugin_id"
// and "sdk_token", an operation whose request carries "appid" reads "plugin_id" once more.
struct Operation {
    const char* name;
    std::function<int32_t()> run;
    int keysRead;
    // The service and api of the operation's own request, and whether it carries "appid".
    bool onDataCenter;
    int api;
    bool sendsAppId;
};

std::vector<Operation> operations() {
    using router::DeviceManager;
    using router::Downloader;
    return {
        {"checkCapability",
         [] { return int32_t(ThriftClient::checkCapability("support_download")); }, 2, false, 614,
         false},
        {"GetDownloadList",
         [] {
             std::string list;
             return Downloader().GetDownloadList(list);
         },
         2, true, 503, false},
        {"Download",
         [] { return Downloader().Download("http://h/f", "a.bin", false, "", false).errorCode; }, 3,
         true, 504, true},
        {"DownloadToUserData",
         [] {
             std::string output;
             return Downloader()
                 .DownloadToUserData("http://h/f", "/userdata/dl", false, "", output)
                 .errorCode;
         },
         3, true, 504, true},
        {"getRouterInfo",
         [] {
             router::RouterInfo info;
             return DeviceManager::sGetInstance()->getRouterInfo(info);
         },
         3, false, 622, true},
        {"setDeviceWanAccess",
         [] {
             return DeviceManager::sGetInstance()->setDeviceWanAccess("AA:BB:CC:00:00:01", true);
         },
         3, false, 618, true},
    };
}

// Counts the opens of the manifest (inotify on its directory, so that a manifest replaced by
// another file is still seen). Closes are watched too: inotify folds identical events in a row
// into one, and a close between two opens keeps them apart.
class ManifestOpens {
public:
    ManifestOpens() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, "/etc", IN_OPEN | IN_CLOSE), 0);
    }
    ~ManifestOpens() { ::close(fd_); }

    // The opens since the last call.
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_OPEN) && event->len && std::string(event->name) == "manifest")
                    ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fd_;
};

}  // namespace

class ManifestPerCallTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        // The app's identity is read once per process: known here, so that the operations
        // reach their own requests whatever the manifest holds afterwards.
        writeManifest("P", kTestToken);
        ASSERT_EQ(router::ApplicationInfo::sInstance()->getAppId(), "P");
        router.pluginCenter.reply(614, Reply{R"({"code":0,"isValid":true})"});
        router.pluginCenter.reply(622, Reply{R"({"code":0,"name":"n","version":"1","type":"t"})"});
    }

    // The last request to `api` on its service, or "<none>".
    std::string lastRequest(const Operation& op) {
        const auto calls =
            (op.onDataCenter ? router.dataCenter : router.pluginCenter).calls(op.api);
        return calls.empty() ? "<none>" : calls.back().parameter;
    }
};

// Every kind of manifest: what the check sends, the "appid" of the operation's request, and the
// "ParseException" line once for every key read, as a reading of its own per key gives.
TEST_F(ManifestPerCallTest, EveryManifestGivesTheSameRequestsResultsAndLines) {
    struct {
        const char* name;
        std::function<void()> make;
        const char* pluginId;
        const char* token;
        bool parseError;
    } cases[] = {
        {"valid", [] { writeManifest("abc", kTestToken); }, "abc", kTestToken, false},
        {"missing", [] { testing_support::removeFile(router::kManifestPath); }, "", "", false},
        {"a directory",
         [] {
             testing_support::removeFile(router::kManifestPath);
             ASSERT_EQ(::mkdir(router::kManifestPath, 0755), 0);
         },
         "", "", false},
        {"not libconfig text",
         [] {
             testing_support::writeFile(router::kManifestPath, "plugin_id = \"abc\"\nbroken {\n");
         },
         "", "", true},
        {"keys missing",
         [] { testing_support::writeFile(router::kManifestPath, "name = \"n\";\n"); }, "", "",
         false},
        {"token only", [] { writeManifest("", kTestToken); }, "", kTestToken, false},
        {"wrong types",
         [] {
             testing_support::writeFile(router::kManifestPath,
                                        "plugin_id = 12;\nsdk_token = { a = \"b\"; };\n");
         },
         "", "", false},
    };
    for (const auto& c : cases) {
        c.make();
        for (const Operation& op : operations()) {
            SCOPED_TRACE(std::string(c.name) + ", " + op.name);
            router.pluginCenter.clearJournal();
            router.dataCenter.clearJournal();
            testing::internal::CaptureStdout();
            const int32_t result = op.run();
            const std::string printed = testing::internal::GetCapturedStdout();

            EXPECT_EQ(result, op.api == 614 ? 1 : 0);
            const auto checks = router.pluginCenter.calls(614);
            ASSERT_EQ(checks.size(), 1u);
            EXPECT_EQ(jsonText(checks[0].parameter, "pluginID"), c.pluginId);
            EXPECT_EQ(jsonText(checks[0].parameter, "token"), c.token);
            if (op.sendsAppId) {
                EXPECT_EQ(jsonText(lastRequest(op), "appid"), c.pluginId);
            }

            if (c.parseError) {
                const std::string line = printed.substr(0, printed.find('\n') + 1);
                EXPECT_EQ(line.rfind("ParseException", 0), 0u) << printed;
                std::string expected;
                for (int i = 0; i < op.keysRead; ++i) expected += line;
                EXPECT_EQ(printed, expected);
            } else {
                EXPECT_EQ(printed, "");
            }
        }
        testing_support::removeFile(router::kManifestPath);
        ::rmdir(router::kManifestPath);
    }
}

TEST_F(ManifestPerCallTest, EachCallOpensTheManifestOnce) {
#ifdef QLROUTER_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user -L puts the watch on the target root's /etc where that exists";
#endif
    for (const bool broken : {false, true}) {
        if (broken) {
            testing_support::writeFile(router::kManifestPath, "plugin_id = \n");
        } else {
            writeManifest("abc", kTestToken);
        }
        ManifestOpens opens;
        for (const Operation& op : operations()) {
            testing::internal::CaptureStdout();
            op.run();
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(opens.take(), 1)
                << op.name << (broken ? ", manifest not libconfig text" : "");
        }
    }
}

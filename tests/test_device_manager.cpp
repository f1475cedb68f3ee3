// Connected devices from the web API, router information and WAN access through PluginCenter,
// each behind the capability check; the device-list parser on good and malformed replies.
#include <qlrouter/Constants.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/SdkUtils.h>

#include <chrono>
#include <thread>

#include "tests/support/ProcessStats.h"
#include "tests/support/RouterTest.h"

using router::DeviceInfo;
using router::DeviceManager;
using router::RouterInfo;
using router::SdkUtils;
using sim::Fault;
using sim::Reply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace router {
// Compares both fields these tests care about, ip and mac. It sits in namespace router beside the
// type so that argument-dependent lookup finds it from inside gtest and the standard library,
// which is what lets EXPECT_EQ compare whole vectors of DeviceInfo.
bool operator==(const DeviceInfo& a, const DeviceInfo& b) { return a.ip == b.ip && a.mac == b.mac; }
void PrintTo(const DeviceInfo& d, std::ostream* out) {
    *out << "{" << d.ip << ", " << d.mac << "}";
}
// All three strings must match. A test that expects kOldInfo after a refusal therefore proves that
// no single member was overwritten.
bool operator==(const RouterInfo& a, const RouterInfo& b) {
    return a.name == b.name && a.version == b.version && a.type == b.type;
}
void PrintTo(const RouterInfo& r, std::ostream* out) {
    *out << "{" << r.name << ", " << r.version << ", " << r.type << "}";
}
}  // namespace router

namespace {

constexpr const char* kAppId = "com.example.devices";
// A starting value that none of the replies here produces. A vector that still equals kStale after
// a call was left alone; an empty one or one with other records was emptied or refilled.
const std::vector<DeviceInfo> kStale = {{"10.0.0.99", "stale"}};
const RouterInfo kOldInfo = {"old name", "old version", "old type"};

const char* kThreeDevices = R"({"code":0,"list":[
    {"ip":"192.168.1.10","mac":"AA:BB:CC:00:00:01","name":"phone"},
    {"ip":"192.168.1.11"},
    {"ip":12,"mac":"AA:BB:CC:00:00:03"}]})";
// What kThreeDevices has to turn into, in the same order. The absent mac of the second entry and
// the numeric ip 12 of the third both become empty strings rather than dropping the entry, and the
// extra "name" member leaves no trace.
const std::vector<DeviceInfo> kThreeRecords = {
    {"192.168.1.10", "AA:BB:CC:00:00:01"}, {"192.168.1.11", ""}, {"", "AA:BB:CC:00:00:03"}};

}  // namespace

class DeviceManagerTest : public RouterTest {
protected:
    // The base set-up runs first, then the manifest gives the process its app id and token, and
    // the capability is granted. Tests start from this permitted state and change only what they
    // are about.
    void SetUp() override {
        RouterTest::SetUp();
        testing_support::writeManifest(kAppId, testing_support::kTestToken);
        grant(true);
    }

    // Sets the answer to call 614, the capability check. A later call replaces the answer set
    // before it, so a test can withdraw what SetUp granted.
    void grant(bool granted) {
        router.pluginCenter.reply(
            614, Reply{granted ? R"({"code":0,"isValid":true})" : R"({"code":0,"isValid":false})"});
    }

    // Bound while the fixture is being constructed, so the instance is fetched before SetUp writes
    // the manifest. Tests in one process share it, hence no test may count on a newly made
    // manager.
    DeviceManager& manager = *DeviceManager::sGetInstance();
};

// --- connected devices ----------------------------------------------------------------------

TEST_F(DeviceManagerTest, DeviceListIsFetchedFromTheWebApi) {
    router.web.route(router::kDeviceListPath, sim::WebReply{200, kThreeDevices});
    std::vector<DeviceInfo> devices = kStale;
    // The capture encloses just the call under test, since the comparison is with the whole
    // printed text. The spelling "lenght" belongs to that text and has to match letter for letter.
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "array lenght is :3\n");
    EXPECT_EQ(devices, kThreeRecords);

    auto requests = router.web.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/cgi-bin/luci/api/zksystem/device_list");
    EXPECT_EQ(requests[0].query, "");
    ASSERT_EQ(router.pluginCenter.calls(614).size(), 1u);
    // Searches for the capability key alone instead of comparing the whole request, so this test
    // does not depend on the other members.
    EXPECT_NE(router.pluginCenter.calls(614)[0].parameter.find("support_connected_device_info"),
              std::string::npos);
}

TEST_F(DeviceManagerTest, HttpStatusOfTheListReplyIsNotExamined) {
    // Status 500 with a good body gives the same 0 and the same records as status 200: the body
    // alone decides the outcome.
    router.web.route(router::kDeviceListPath, sim::WebReply{500, kThreeDevices});
    std::vector<DeviceInfo> devices;
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 0);
    EXPECT_EQ(devices, kThreeRecords);
}

// The request succeeded but its body is no JSON, so the code is 12 and the caller's old records
// are gone. Contrast the transport failures below, which give 11 and leave the vector as it was.
TEST_F(DeviceManagerTest, UnusableListReplyEmptiesTheVector) {
    router.web.route(router::kDeviceListPath, sim::WebReply{200, "<html>busy</html>", "text/html"});
    std::vector<DeviceInfo> devices = kStale;
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "parseDeviceInfo. json is null");
    EXPECT_TRUE(devices.empty());
}

TEST_F(DeviceManagerTest, UnreachableWebApiGives11AndKeepsTheVector) {
    // With the server stopped there is no body to parse. The vector must stay as it was, whereas
    // sParseDeviceInfo clears it even for an empty body.
    router.web.stop();
    std::vector<DeviceInfo> devices = kStale;
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 11);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "localhost:80/cgi-bin/luci/api/zksystem/device_list FAILED! error:7\n");
    EXPECT_EQ(devices, kStale);
}

TEST_F(DeviceManagerTest, WebApiThatNeverAnswersIsGivenUpAfterTenSeconds) {
    // The final true makes the server hold its answer back, so the call can end only through the
    // client's own time limit. The test really takes about ten seconds.
    router.web.route(router::kDeviceListPath,
                     sim::WebReply{200, kThreeDevices, "application/json", milliseconds(0), true});
    std::vector<DeviceInfo> devices = kStale;
    testing::internal::CaptureStdout();
    const auto started = Clock::now();
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 11);
    const auto elapsed = Clock::now() - started;
    // The text is thrown away, but the capture still has to be ended: gtest permits one stdout
    // capture at a time, and the next test's would fail.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(devices, kStale);
    // The accepted span is 9.9 to 12 seconds. The 100 ms below ten absorb timer rounding, and the
    // two seconds above absorb scheduling delays. A steady clock keeps changes of the system time
    // out of the measurement.
    EXPECT_GE(elapsed, seconds(10) - milliseconds(100));
    EXPECT_LT(elapsed, seconds(12));
}

// A reply longer than the bound is refused as it arrives, so it never costs its size in memory.
TEST_F(DeviceManagerTest, DeviceListReplyLongerThanTheBoundIsRefused) {
    // Cases are derived from the library's own constant, so they follow it if it changes. The
    // limit is inclusive: a body of exactly this many bytes is parsed, one byte more gives 11 and
    // keeps the old records. The largest case is 100u << 20, or 104857600 bytes.
    const size_t bound = router::kDeviceListMaxBytes;
    const std::string refused =
        "localhost:80/cgi-bin/luci/api/zksystem/device_list FAILED! error:23\n";
    struct Case {
        const char* name;
        size_t size;  // the three devices, then blanks up to this size
        int32_t code;
        std::string printed;
        std::vector<DeviceInfo> devices;
    } cases[] = {
        {"exactly the bound", bound, 0, "array lenght is :3\n", kThreeRecords},
        {"one byte more", bound + 1, 11, refused, kStale},
        {"100 MB", 100u << 20, 11, refused, kStale},
    };
    for (const Case& c : cases) {
        router.web.route(
            router::kDeviceListPath,
            sim::WebReply{200, kThreeDevices, "application/json", milliseconds(0), false, c.size});
        std::vector<DeviceInfo> devices = kStale;
        // The peak is reset for each case, otherwise a high mark left by an earlier one would hide
        // or exaggerate this one's growth. The reading taken straight afterwards is the baseline
        // for the difference checked below, which tells refusal from full buffering only while
        // five times the bound stays under 102400 KB.
        testing_support::resetPeakResident();
        const long before = testing_support::peakResidentKb();
        testing::internal::CaptureStdout();
        const int32_t code = manager.getConnectedDeviceList(devices);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(devices, c.devices) << c.name;
        // No more than the bound is ever held: with the growth of its buffer (and, under the
        // sanitizers, the freed buffers they hold back) well below the 100 MB reply.
        EXPECT_LT(testing_support::peakResidentKb() - before, 5 * long(bound / 1024)) << c.name;
    }
}

TEST_F(DeviceManagerTest, WebApiIsReachedWhenLocalhostResolvesToIpv6First) {
    testing_support::writeFile("/etc/hosts", "::1 localhost\n127.0.0.1 localhost\n");
    router.web.route(router::kDeviceListPath, sim::WebReply{200, kThreeDevices});
    std::vector<DeviceInfo> devices;
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 0);
    EXPECT_EQ(devices, kThreeRecords);
}

TEST_F(DeviceManagerTest, RefusedCapabilityAsksNothingFurther) {
    // Overrides the grant from SetUp. The web route is still set up with a good reply, so an empty
    // request journal means that nothing was asked, not that nothing could answer.
    grant(false);
    router.web.route(router::kDeviceListPath, sim::WebReply{200, kThreeDevices});
    std::vector<DeviceInfo> devices = kStale;
    RouterInfo info = kOldInfo;
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getConnectedDeviceList(devices), 10);
    EXPECT_EQ(manager.getRouterInfo(info), 10);
    EXPECT_EQ(manager.setDeviceWanAccess("AA:BB:CC:00:00:01", true), 10);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(devices, kStale);
    EXPECT_EQ(info, kOldInfo);
    EXPECT_TRUE(router.web.requests().empty());
    EXPECT_TRUE(router.pluginCenter.calls(622).empty());
    EXPECT_TRUE(router.pluginCenter.calls(618).empty());
    // Three operations, three checks: a refusal is not remembered from one operation to the next.
    EXPECT_EQ(router.pluginCenter.calls(614).size(), 3u);
    // Searching backwards from position 0 can match only at the very start, so this is a "begins
    // with" test. What is printed after the first line is left open.
    EXPECT_EQ(printed.rfind("checkCapability Error!\n", 0), 0u) << printed;
}

// --- the device-list parser -----------------------------------------------------------------

TEST(ParseDeviceInfoTest, RepliesGoodAndMalformed) {
    // Success needs "code" to be a JSON integer equal to 0; "0", 0.0, false and an absent code all
    // give 12 silently. Text that does not parse, or parses to null, gives 12 with a message. Once
    // the code is good, a missing or wrongly typed list counts as no devices. The value 4294967296
    // is 2^32, whose low 32 bits are zero, so cutting it to 32 bits would wrongly accept it.
    const struct {
        const char* name;
        std::string body;
        int32_t code;
        std::vector<DeviceInfo> devices;
        std::string printed;
    } cases[] = {
        {"three entries", kThreeDevices, 0, kThreeRecords, "array lenght is :3\n"},
        {"empty list", R"({"code":0,"list":[]})", 0, {}, "array lenght is :0\n"},
        {"no list", R"({"code":0})", 0, {}, ""},
        {"list not an array", R"({"code":0,"list":{"ip":"1.2.3.4"}})", 0, {}, ""},
        {"entries not objects",
         R"({"code":0,"list":[1,"x",null,[]]})",
         0,
         {{"", ""}, {"", ""}, {"", ""}, {"", ""}},
         "array lenght is :4\n"},
        {"non-text members",
         R"({"code":0,"list":[{"ip":null,"mac":{"a":1}}]})",
         0,
         {{"", ""}},
         "array lenght is :1\n"},
        {"code as a string", R"({"code":"0","list":[{"ip":"1.2.3.4"}]})", 12, {}, ""},
        {"code as a double", R"({"code":0.0,"list":[]})", 12, {}, ""},
        {"code as a boolean", R"({"code":false,"list":[]})", 12, {}, ""},
        {"code absent", R"({"list":[{"ip":"1.2.3.4"}]})", 12, {}, ""},
        {"code nonzero", R"({"code":1,"list":[{"ip":"1.2.3.4"}]})", 12, {}, ""},
        {"code beyond 32 bits", R"({"code":4294967296,"list":[]})", 12, {}, ""},
        {"array reply", R"([{"code":0}])", 12, {}, ""},
        {"not json", "<html>", 12, {}, "parseDeviceInfo. json is null"},
        {"empty", "", 12, {}, "parseDeviceInfo. json is null"},
        {"json null", "null", 12, {}, "parseDeviceInfo. json is null"},
        {"truncated", R"({"code":0,"list":[{"ip":"1.2)", 12, {}, "parseDeviceInfo. json is null"},
    };
    for (const auto& c : cases) {
        // Starting from stale records shows that the parser replaces the contents in every case,
        // failures included.
        std::vector<DeviceInfo> devices = kStale;
        testing::internal::CaptureStdout();
        EXPECT_EQ(SdkUtils::sParseDeviceInfo(c.body, devices), c.code) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(devices, c.devices) << c.name;
    }
}

// --- router information ---------------------------------------------------------------------

TEST_F(DeviceManagerTest, RouterInfoAsksPluginCenterWithTheAppId) {
    router.pluginCenter.reply(
        622, Reply{R"({"code":0,"name":"Living room","version":"2.1.7","type":"AX3000"})"});
    RouterInfo info = kOldInfo;
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getRouterInfo(info), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the commas would split the argument.
    EXPECT_EQ(info, (RouterInfo{"Living room", "2.1.7", "AX3000"}));

    auto calls = router.pluginCenter.calls(622);
    ASSERT_EQ(calls.size(), 1u);
    // The comparison is exact, spaces and member order included. The appid is the one SetUp put in
    // the manifest.
    EXPECT_EQ(calls[0].parameter, R"({ "api": 622, "appid": "com.example.devices" })");
    EXPECT_TRUE(router.dataCenter.calls().empty());
}

TEST_F(DeviceManagerTest, RouterInfoRepliesAndTheirOutcome) {
    // Any outcome other than success is 13 and leaves the caller's record untouched; a reply with
    // no usable object is reported as code -1. On success the record is replaced as a whole, so
    // members that are absent or not text become empty instead of keeping the old values. An
    // absent code counts as 0 here, unlike in the device list, where it gives 12.
    const struct {
        const char* name;
        Reply reply;
        int32_t code;
        RouterInfo info;
        std::string printed;
    } cases[] = {
        {"code 3", {R"({"code":3,"name":"x"})"}, 13, kOldInfo, "getRouterInfo faild,code is 3"},
        {"code -2", {R"({"code":-2})"}, 13, kOldInfo, "getRouterInfo faild,code is -2"},
        {"failed call",
         {"", Fault::CloseWithoutReply},
         13,
         kOldInfo,
         "getRouterInfo faild,code is -1"},
        {"empty reply", {""}, 13, kOldInfo, "getRouterInfo faild,code is -1"},
        {"not json", {"<html>"}, 13, kOldInfo, "getRouterInfo faild,code is -1"},
        {"json array",
         {R"([{"code":0,"name":"x"}])"},
         13,
         kOldInfo,
         "getRouterInfo faild,code is -1"},
        {"members absent", {R"({"code":0})"}, 0, {"", "", ""}, ""},
        {"code absent", {R"({"name":"R1","type":"AX"})"}, 0, {"R1", "", "AX"}, ""},
        {"members not text",
         {R"({"code":0,"name":5,"version":null,"type":{"a":"b"}})"},
         0,
         {"", "", ""},
         ""},
    };
    for (const auto& c : cases) {
        router.pluginCenter.reply(622, c.reply);
        RouterInfo info = kOldInfo;
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager.getRouterInfo(info), c.code) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(info, c.info) << c.name;
    }
}

// --- WAN access -----------------------------------------------------------------------------

TEST_F(DeviceManagerTest, WanAccessRequestCarriesMacAndSwitch) {
    const struct {
        std::string mac;
        bool enable;
        const char* request;
    } cases[] = {
        {"AA:BB:CC:00:00:01", true,
         R"({ "api": 618, "appid": "com.example.devices", "mac": "AA:BB:CC:00:00:01", "enable": true })"},
        {"aa:bb:cc:00:00:02", false,
         R"({ "api": 618, "appid": "com.example.devices", "mac": "aa:bb:cc:00:00:02", "enable": false })"},
        {"", true, R"({ "api": 618, "appid": "com.example.devices", "mac": "", "enable": true })"},
    };
    for (const auto& c : cases) {
        // Clearing the journal per case makes "exactly one call" mean this case's call. The MAC
        // goes out as given: lower case is kept and an empty one is still sent.
        router.pluginCenter.clearJournal();
        EXPECT_EQ(manager.setDeviceWanAccess(c.mac, c.enable), 0) << c.request;
        auto calls = router.pluginCenter.calls(618);
        ASSERT_EQ(calls.size(), 1u) << c.request;
        EXPECT_EQ(calls[0].parameter, c.request);
    }
}

TEST_F(DeviceManagerTest, WanAccessRepliesAndTheirOutcome) {
    // A reply object without a code is success, while the bare number 0 is valid JSON but no
    // object and gives 13. Unlike getRouterInfo, this operation prints nothing on failure.
    const struct {
        const char* name;
        Reply reply;
        int32_t code;
    } cases[] = {
        {"code 0", {R"({"code":0})"}, 0},  {"code absent", {R"({"msg":"ok"})"}, 0},
        {"code 5", {R"({"code":5})"}, 13}, {"failed call", {"", Fault::CloseWithoutReply}, 13},
        {"empty reply", {""}, 13},         {"not json", {"<html>"}, 13},
        {"json number", {"0"}, 13},
    };
    for (const auto& c : cases) {
        router.pluginCenter.reply(618, c.reply);
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager.setDeviceWanAccess("AA:BB:CC:00:00:01", true), c.code) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    }
}

TEST(DeviceManagerInstanceTest, OneInstanceForEveryThread) {
    std::vector<DeviceManager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes a slot of its own and the vector is not resized, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = DeviceManager::sGetInstance(); });
    }
    // Joining comes before any slot is read; it makes the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    for (DeviceManager* instance : seen) EXPECT_EQ(instance, seen[0]);
    // Eight null pointers would also be equal to each other, so this check is needed besides the
    // comparison.
    EXPECT_NE(seen[0], nullptr);
}

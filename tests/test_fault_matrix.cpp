// Every public operation that talks to the router, against every way the router can fail it: the
// documented result within the time bound, nothing on stdout but the operation's own lines, and
// the token nowhere. One table of operations crossed with one table of faults.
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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProcessStats.h"
#include "tests/support/RouterTest.h"
#include "tests/support/Wire.h"

using sim::Fault;
using sim::Reply;
using testing_support::kTestToken;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// SetUp writes this id and the test token into the manifest before each test. The token checks
// depend on that: they look for the same token in what the operations print.
constexpr const char* kAppId = "fault.app";
// Answers the capability check (614) in rows that fault another request, and is also the good
// reply of the checkCapability row. It has to stay on a single line, because strayLines compares
// echoed replies with single lines of output.
constexpr const char* kGrant = R"({"code":0,"isValid":true})";
// One reply that every operation reads as a success with content of its own.
constexpr const char* kGood =
    R"({"code":0,"result":"done","deviceid":"dev-7","idforvendor":"vid-7","name":"r1",)"
    R"("version":"v2","type":"t3","info":{"id":"task-1"},"tasks":[],"list":[{"id":"task-1"}],)"
    R"("items":[{"path":"/userdisk/data/a.jpg"}]})";
constexpr const char* kNotJson = "<html>502 Bad Gateway</html>";
// The first element would pass as a grant or a successful result if a reader looked inside the
// array. Rows that expect a failure here therefore also show that the top level must be an object;
// checkCapability, for one, must give false.
constexpr const char* kArray = R"([{"code":0,"isValid":true,"result":"done"},1])";
// "code" reads 0 through the lenient accessor; every member the operations read has the wrong
// type.
constexpr const char* kWrongTypes =
    R"({"code":"0","isValid":"true","result":17,"deviceid":[1],"idforvendor":{"a":1},"name":2,)"
    R"("version":false,"type":[],"info":"task","tasks":{"a":1},"list":"none","items":7,)"
    R"("datacenterErrorCode":"2010"})";
constexpr const char* kGoodDevices = R"({"code":0,"list":[{"ip":"192.0.2.7","mac":"aa:bb"}]})";
// The code is the text "0" and the list is an object where an array belongs, so the device row
// expects 12 and an emptied list.
constexpr const char* kWrongDevices = R"({"code":"0","list":{"ip":1}})";
// Large enough to strain reading and parsing, yet it must stay within what the client accepts:
// Huge rows expect the Good outcome, not a failed call.
constexpr size_t kHugeSize = 10 * 1024 * 1024;

// Decides three things for a row: where inject places the fault, which list of faults applies, and
// which deadline deadlineOf gives.
enum class Service { PluginCenter, DataCenter, Web };

// What is done to the router, as opposed to Outcome, which is what the operation can tell of it.
// Several kinds share one outcome: a garbage frame, a Thrift exception and a missing result all
// end as Failed with an empty reply.
enum class Kind {
    Good,  // the well-formed reply, as the baseline
    Down,
    CloseWithoutReply,
    NeverAnswer,
    CloseMidReply,
    GarbageFrame,
    ThriftException,
    MissingResult,
    NotJson,
    JsonArray,
    WrongTypes,
    Huge,         // the good reply with 10 MB more
    ServerError,  // web API only: status 500
};

// The words appear in traces and also become the test names through caseName, so they must still
// differ from each other once spaces and punctuation are gone. The switch has no default label,
// which lets a compiler with switch warnings point at a Kind that has no words yet.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Good:
            return "good reply";
        case Kind::Down:
            return "service down";
        case Kind::CloseWithoutReply:
            return "refused: closed without reply";
        case Kind::NeverAnswer:
            return "accepts, never answers";
        case Kind::CloseMidReply:
            return "closes mid reply";
        case Kind::GarbageFrame:
            return "garbage frame";
        case Kind::ThriftException:
            return "thrift exception";
        case Kind::MissingResult:
            return "reply without result";
        case Kind::NotJson:
            return "not JSON";
        case Kind::JsonArray:
            return "JSON array";
        case Kind::WrongTypes:
            return "members of the wrong types";
        case Kind::Huge:
            return "10 MB reply";
        case Kind::ServerError:
            return "HTTP 500";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind.
// Without it, a failing parameter would be printed as a bare value.
void PrintTo(Kind kind, std::ostream* out) { *out << kindName(kind); }

// What the operation reads back: Failed for every fault that ends in the empty reply.
enum class Outcome { Good, Failed, NotJson, JsonArray, WrongTypes, Refused };

// Rows are written as positional initializers, so the order of the fields is part of every table
// below. A new field belongs at the end with a default, as `good` has, or the existing rows shift.
struct Operation {
    const char* name;
    Service service;
    // Must equal the "api" number the operation really sends, because the fault is registered
    // under it. Two values are treated specially: 614 gets no ready-made grant and runs apart in
    // the never-answer test, and 615 has the longer deadline.
    int api;                 // the faulted request; -1 for the web API
    // Consulted when PluginCenter is down: an operation that names a capability is then refused,
    // while one with null goes on to its own failing call.
    const char* capability;  // checked first on PluginCenter (614), or null
    // Runs the operation; its observable result as text. `reply` is the text the faulted call
    // answered with (empty for a failed call), for operations that hand it back unchanged.
    std::function<std::string()> run;
    // Expected result per outcome; "{reply}" stands for the reply text. Missing outcomes fall
    // back to Failed.
    std::map<Outcome, std::string> expected;
    // Line starts the operation may print.
    std::vector<std::string> lines;
    // Must be a JSON object with at least one member: the Huge row drops its first character and
    // puts "{", a padding member and a comma in front of the rest.
    const char* good = kGood;  // what the faulted request answers when nothing goes wrong
};

std::string code(int32_t value) { return std::to_string(value); }
std::string boolean(bool value) { return value ? "true" : "false"; }
// Flattens a record so that one string comparison covers it. A default record with error 4 reads
// "4 id= status=0".
std::string record(const router::DownloadResult& r) {
    return code(r.errorCode) + " id=" + r.id + " status=" + code(r.downloadStatus);
}

// Beginnings of lines, not whole ones, since what follows varies. The reply that the check also
// prints has no fixed beginning and is accepted through echoesOf instead.
const std::vector<std::string> kCapabilityLines = {"checkCapability Error!", "{ \"api\": 614, "};

// Adds the capability check's lines to an operation's own, for operations that make the check
// before their request. The list is taken by value, so the caller's shared list, such as
// downloadLines, stays as it was.
std::vector<std::string> with(std::vector<std::string> lines,
                              const std::vector<std::string>& more = kCapabilityLines) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// An operation whose only results are a code and a text that keeps "prior" on failure.
std::function<std::string()> textOp(std::function<int32_t(std::string&)> op) {
    // The operation is captured by copy because the returned function outlives this call's
    // parameter.
    return [op] {
        // A marker that tells "left alone" from "emptied". An operation that fails with 13 gives
        // "13|prior" if it kept the caller's text and "13|" if it overwrote it with an empty
        // reply.
        std::string result = "prior";
        const int32_t c = op(result);
        return code(c) + "|" + result;
    };
}

// All of these send command request 615 after the same capability check and read the answer in the
// same way, so one set of expectations serves the whole table. An operation that differs in any of
// these needs a row of its own in catalogue.
std::vector<Operation> vpnOperations() {
    using V = router::VpnControllor;
    using Fn = std::function<int32_t(std::string&)>;
    const std::vector<std::pair<const char*, Fn>> ops = {
        {"VpnControllor::createVpn",
         [](std::string& r) { return V::createVpn(router::VpnInfo("v1", "a", "b", "c", "d"), r); }},
        {"VpnControllor::getVpnInfo", [](std::string& r) { return V::getVpnInfo("v1", r); }},
        {"VpnControllor::openVpn", [](std::string& r) { return V::openVpn("v1", r); }},
        {"VpnControllor::closeVpn", [](std::string& r) { return V::closeVpn("v1", r); }},
        {"VpnControllor::getVpnStatus", [](std::string& r) { return V::getVpnStatus("v1", r); }},
        {"VpnControllor::registRtTable", [](std::string& r) { return V::registRtTable("v1", r); }},
        {"VpnControllor::checkRtTable", [](std::string& r) { return V::checkRtTable("v1", r); }},
        {"VpnControllor::addToRtTable",
         [](std::string& r) { return V::addToRtTable("v1", "10.1.0.0/16", "x", r); }},
        {"VpnControllor::deleteInRtTable",
         [](std::string& r) { return V::deleteInRtTable("v1", "10.1.0.0/16", "x", r); }},
        {"VpnControllor::cleanRtTable", [](std::string& r) { return V::cleanRtTable("v1", r); }},
        {"VpnControllor::getRtTableList",
         [](std::string& r) { return V::getRtTableList("v1", r, 1, 5); }},
        {"VpnControllor::addSrc", [](std::string& r) { return V::addSrc("v1", "192.0.2.9", r); }},
        {"VpnControllor::deleteSrc",
         [](std::string& r) { return V::deleteSrc("v1", "192.0.2.9", r); }},
        {"VpnControllor::getSrcList", [](std::string& r) { return V::getSrcList("v1", r); }},
        {"VpnControllor::changeSrc",
         [](std::string& r) { return V::changeSrc("v1", "192.0.2.9", "192.0.2.10", r); }},
        {"ThriftClient::sCallPluginVPNCommand",
         [](std::string& r) {
             return ThriftClient::sCallPluginVPNCommand("vpntool status v1", r);
         }},
    };
    std::vector<Operation> list;
    // NotJson, JsonArray and WrongTypes are left out on purpose and fall back to Failed. With
    // kWrongTypes, for example, "result" is the number 17 and not text, so the caller keeps its
    // own value and the row expects "0|prior".
    for (const auto& [name, fn] : ops) {
        // Handed over whatever PluginCenter answered: 0, the result only from a text "result".
        list.push_back({name,
                        Service::PluginCenter,
                        615,
                        "support_vpn_operation",
                        textOp(fn),
                        {{Outcome::Good, "0|done"},
                         {Outcome::Failed, "0|prior"},
                         {Outcome::Refused, "10|prior"}},
                        kCapabilityLines});
    }
    return list;
}

// The same request number as the VPN operations but a different contract: no capability check, so
// a stopped PluginCenter gives 13 and not 10, and no line on stdout is allowed.
std::vector<Operation> commandOperations() {
    using P = router::ProxyTools;
    using Fn = std::function<int32_t(std::string&)>;
    const std::vector<std::pair<const char*, Fn>> ops = {
        {"runSysCommand", [](std::string& r) { return runSysCommand("uptime", r); }},
        {"ProxyTools::revProxyCreate",
         [](std::string& r) { return P::revProxyCreate("web1", "127.0.0.1:8080", "-s", r); }},
        {"ProxyTools::revProxyAdd",
         [](std::string& r) { return P::revProxyAdd("web1", "/api", r); }},
        {"ProxyTools::revProxyReload", [](std::string& r) { return P::revProxyReload("web1", r); }},
        {"ProxyTools::revProxyDelete", [](std::string& r) { return P::revProxyDelete("web1", r); }},
        {"ProxyTools::openThridPartyProxy",
         [](std::string& r) { return P::openThridPartyProxy("a", "b", "c", "d", r); }},
        {"ProxyTools::closeThridPartyProxy",
         [](std::string& r) { return P::closeThridPartyProxy(r); }},
    };
    std::vector<Operation> list;
    // The caller's text is replaced even when the call fails. The reply is empty then, so
    // "13|{reply}" becomes "13|" and not "13|prior". WrongTypes still gives 0, because its "code"
    // of "0" is read leniently.
    for (const auto& [name, fn] : ops) {
        // The whole reply comes back; 0 only for a JSON object whose "code" reads 0.
        list.push_back({name,
                        Service::PluginCenter,
                        615,
                        nullptr,
                        textOp(fn),
                        {{Outcome::Good, "0|{reply}"},
                         {Outcome::Failed, "13|{reply}"},
                         {Outcome::NotJson, "13|{reply}"},
                         {Outcome::JsonArray, "13|{reply}"},
                         {Outcome::WrongTypes, "0|{reply}"}},
                        {}});
    }
    return list;
}

// Builds the full table afresh on each call. Both the per-fault cases and the never-answer test
// take their rows from here, so an operation added once meets every fault that applies to its
// service.
std::vector<Operation> catalogue() {
    std::vector<Operation> ops = vpnOperations();
    for (Operation& op : commandOperations()) ops.push_back(std::move(op));
    // Marks an expectation that hands the reply back unchanged; expectedFor puts the actual reply
    // text in its place.
    const std::string echo = "{reply}";
    auto add = [&ops](Operation op) { ops.push_back(std::move(op)); };

    // Service calls and the capability check themselves.
    add({"ThriftClient::sCallPluginCenter",
         Service::PluginCenter,
         700,
         nullptr,
         [] { return ThriftClient::sCallPluginCenter(R"({"api":700})"); },
         {{Outcome::Good, echo},
          {Outcome::Failed, ""},
          {Outcome::NotJson, echo},
          {Outcome::JsonArray, echo},
          {Outcome::WrongTypes, echo}},
         {}});
    // The number inside the request text has to match the row's 701, or the request would miss the
    // reply that inject registers.
    add({"ThriftClient::sCallDataCenter",
         Service::DataCenter,
         701,
         nullptr,
         [] { return ThriftClient::sCallDataCenter(R"({"api":701})"); },
         {{Outcome::Good, echo},
          {Outcome::Failed, ""},
          {Outcome::NotJson, echo},
          {Outcome::JsonArray, echo},
          {Outcome::WrongTypes, echo}},
         {}});
    // Here 614 is itself the faulted request, so the row brings kGrant as its good reply. The
    // other outcomes fall back to "false": in kWrongTypes "isValid" is the text "true" rather than
    // a boolean, which must not count as a grant.
    add({"ThriftClient::checkCapability",
         Service::PluginCenter,
         614,
         nullptr,
         [] { return boolean(ThriftClient::checkCapability("support_download")); },
         {{Outcome::Good, "true"}, {Outcome::Failed, "false"}},
         kCapabilityLines,
         kGrant});

    // Announcements: accepted unless PluginCenter answers a nonzero "code".
    const std::map<Outcome, std::string> accepted = {{Outcome::Good, "true"},
                                                     {Outcome::Failed, "true"}};
    // Both listed outcomes are "true", and the rest fall back to Failed, so a router that is down
    // or answers nonsense does not turn the announcement into an error.
    add({"Plugin::setPort",
         Service::PluginCenter,
         608,
         nullptr,
         [] { return boolean(router::Plugin::sGetInstance()->setPort("10000")); },
         accepted,
         {}});
    add({"Plugin::setPid(pid)",
         Service::PluginCenter,
         608,
         nullptr,
         [] { return boolean(router::Plugin::sGetInstance()->setPid("4242")); },
         accepted,
         {"pid is 4242. result is "}});
    // The operation runs inside the test process, so the pid it reports is the one getpid gives
    // here. The allowed line names that pid, and a line with another number would be stray.
    add({"Plugin::setPid()",
         Service::PluginCenter,
         608,
         nullptr,
         [] { return boolean(router::Plugin::sGetInstance()->setPid()); },
         accepted,
         {"pid is " + std::to_string(::getpid()) + ". result is "}});
    add({"DataTransfer::setPort",
         Service::PluginCenter,
         608,
         nullptr,
         [] { return boolean(router::DataTransfer::setPort("10001")); },
         accepted,
         {}});
    add({"DataTransfer::setPid",
         Service::PluginCenter,
         608,
         nullptr,
         [] { return boolean(router::DataTransfer::setPid()); },
         accepted,
         {"pid is " + std::to_string(::getpid()) + ". result is "}});

    // Tool requests whose reply is dropped.
    const std::map<Outcome, std::string> zero = {{Outcome::Good, "0"}, {Outcome::Failed, "0"}};
    // The expected 0 says nothing about delivery: it is the same with the service stopped. What
    // these rows can catch is a crash, a long wait, stray output or a leaked token.
    add({"Plugin::sendPush",
         Service::PluginCenter,
         646,
         nullptr,
         [] { return code(router::Plugin::sGetInstance()->sendPush("t", "d")); },
         zero,
         {}});
    add({"PluginTools::sendPush",
         Service::PluginCenter,
         646,
         nullptr,
         [] { return code(router::PluginTools::sendPush("t", "d")); },
         zero,
         {}});
    add({"PrivacyTools::TencentSecurity",
         Service::PluginCenter,
         627,
         nullptr,
         [] { return code(router::PrivacyTools::TencentSecurity(true)); },
         zero,
         {}});
    add({"PrivacyTools::httpSecuritySwitch",
         Service::PluginCenter,
         628,
         nullptr,
         [] { return code(router::PrivacyTools::httpSecuritySwitch(false)); },
         zero,
         {}});
    add({"PrivacyTools::ruleMgrControl",
         Service::PluginCenter,
         630,
         nullptr,
         [] { return code(router::PrivacyTools::ruleMgrControl(true, "app1")); },
         zero,
         {}});
    // For operations that return nothing. The row's text is a constant, so its value lies in the
    // checks on time, stdout and the token.
    const std::map<Outcome, std::string> nothing = {{Outcome::Good, ""}, {Outcome::Failed, ""}};
    add({"PluginTools::doSpeedTest",
         Service::PluginCenter,
         632,
         nullptr,
         [] {
             router::PluginTools::doSpeedTest();
             return std::string();
         },
         nothing,
         {"doSpeedTest return "}});
    add({"PluginTools::requestAccessAllDiskIps",
         Service::PluginCenter,
         648,
         nullptr,
         [] {
             router::PluginTools::requestAccessAllDiskIps();
             return std::string();
         },
         nothing,
         {}});
    // Returns no code, so the text is all there is to observe. Starting from "prior" shows that a
    // failed call empties the caller's text.
    add({"PluginTools::ravtoolEbit",
         Service::PluginCenter,
         647,
         nullptr,
         [] {
             std::string result = "prior";
             router::PluginTools::ravtoolEbit("status", 1, result);
             return result;
         },
         {{Outcome::Good, echo},
          {Outcome::Failed, ""},
          {Outcome::NotJson, echo},
          {Outcome::JsonArray, echo},
          {Outcome::WrongTypes, echo}},
         {}});

    // Identity: a text member or nothing.
    const std::vector<std::string> deviceIdLines = {
        "getDeviceId begin ", "getDeviceId pluginid is ", "getDeviceId deviceId is "};
    // In kWrongTypes "deviceid" is an array, so the row falls back to Failed and expects an empty
    // id rather than some text made from the array.
    add({"DataTransfer::getDeviceId",
         Service::PluginCenter,
         1103,
         nullptr,
         [] { return router::DataTransfer::getDeviceId(); },
         {{Outcome::Good, "dev-7"}, {Outcome::Failed, ""}},
         deviceIdLines});
    add({"PluginTools::getDeviceId",
         Service::PluginCenter,
         1103,
         nullptr,
         [] { return router::PluginTools::getDeviceId(); },
         {{Outcome::Good, "dev-7"}, {Outcome::Failed, ""}},
         deviceIdLines});
    // The code is 0 whatever happens, so a caller can tell a failure only by its text being
    // unchanged: "0|prior" against "0|vid-7".
    add({"PluginTools::getIdForVendor",
         Service::PluginCenter,
         629,
         nullptr,
         textOp([](std::string& id) { return router::PluginTools::getIdForVendor(id); }),
         {{Outcome::Good, "0|vid-7"}, {Outcome::Failed, "0|prior"}},
         {"getDeviceId begin ", "getDeviceId pluginid is ", "idForVendor is "}});

    // Devices and router information.
    add({"DeviceManager::getRouterInfo",
         Service::PluginCenter,
         622,
         "support_connected_device_info",
         [] {
             // Preset values separate three endings. A good reply replaces them, a failure with 13
             // or 10 leaves n0, v0 and t0, and a reply whose code reads 0 but whose members have
             // the wrong types blanks them, giving "0|,,".
             router::RouterInfo info{"n0", "v0", "t0"};
             const int32_t c = router::DeviceManager::sGetInstance()->getRouterInfo(info);
             return code(c) + "|" + info.name + "," + info.version + "," + info.type;
         },
         {{Outcome::Good, "0|r1,v2,t3"},
          {Outcome::Failed, "13|n0,v0,t0"},
          {Outcome::WrongTypes, "0|,,"},
          {Outcome::Refused, "10|n0,v0,t0"}},
         with({"getRouterInfo faild,code is "})});
    // The code alone decides. An array or a text that is not JSON falls back to 13, while
    // kWrongTypes passes with 0 because its "code" of "0" is read leniently.
    add({"DeviceManager::setDeviceWanAccess",
         Service::PluginCenter,
         618,
         "support_connected_device_info",
         [] { return code(router::DeviceManager::sGetInstance()->setDeviceWanAccess("aa", true)); },
         {{Outcome::Good, "0"},
          {Outcome::Failed, "13"},
          {Outcome::WrongTypes, "0"},
          {Outcome::Refused, "10"}},
         kCapabilityLines});
    // Crosses two services: the capability comes from PluginCenter, which inject lets grant it,
    // and the list comes from the web API, which takes the fault. A web row has no request number,
    // hence -1.
    add({"DeviceManager::getConnectedDeviceList",
         Service::Web,
         -1,
         "support_connected_device_info",
         [] {
             // One preset device shows what becomes of the caller's list: kept as "ip0/mac0;" when
             // the fetch fails, emptied when the body is unusable, replaced when it is good.
             std::vector<router::DeviceInfo> devices = {{"ip0", "mac0"}};
             const int32_t c =
                 router::DeviceManager::sGetInstance()->getConnectedDeviceList(devices);
             std::string text = code(c) + "|";
             for (const auto& d : devices) text += d.ip + "/" + d.mac + ";";
             return text;
         },
         // The list could not be fetched: 11, content kept; unusable: 12, emptied.
         {{Outcome::Good, "0|192.0.2.7/aa:bb;"},
          {Outcome::Failed, "11|ip0/mac0;"},
          {Outcome::NotJson, "12|"},
          {Outcome::JsonArray, "12|"},
          {Outcome::WrongTypes, "12|"}},
         with({"array lenght is :", "parseDeviceInfo. json is null",
               "http://localhost:80/cgi-bin/luci/api/zksystem/device_list FAILED! error:",
               "localhost:80/cgi-bin/luci/api/zksystem/device_list FAILED! error:"}),
         kGoodDevices});

    // Downloads (DataCenter): 4 for every reply that is not JSON, a failed call included.
    const std::vector<std::string> downloadLines = {"SDKPermissionDenied", "url empty",
                                                    "checkAppInfo failed", "output is "};
    // The caller's vector starts with one record, and each expectation has n=0, a refusal
    // included: the list is emptied whatever the outcome. GetDownloadList with records behaves
    // differently.
    add({"Downloader::multiDownload",
         Service::DataCenter,
         520,
         "support_download",
         [] {
             std::vector<router::DownloadResult> results(1);
             const int32_t c = router::Downloader().multiDownload("http://a/1", "dl", results);
             return code(c) + " n=" + std::to_string(results.size());
         },
         {{Outcome::Good, "0 n=0"},
          {Outcome::Failed, "4 n=0"},
          {Outcome::JsonArray, "0 n=0"},
          {Outcome::WrongTypes, "0 n=0"},
          {Outcome::Refused, "10 n=0"}},
         with(downloadLines)});
    // Hands the reply over without judging it, so a failed call still gives 0, with an empty text:
    // "0|". A refusal is the one ending that leaves "prior" in place.
    add({"Downloader::GetDownloadList(text)",
         Service::DataCenter,
         503,
         "support_download",
         textOp([](std::string& list) { return router::Downloader().GetDownloadList(list); }),
         {{Outcome::Good, "0|{reply}"},
          {Outcome::Failed, "0|{reply}"},
          {Outcome::NotJson, "0|{reply}"},
          {Outcome::JsonArray, "0|{reply}"},
          {Outcome::WrongTypes, "0|{reply}"},
          {Outcome::Refused, "10|prior"}},
         with(downloadLines)});
    // Adds to the caller's list instead of replacing it. The one record already there plus the one
    // entry in kGood's "list" make n=2; in the other outcomes the list stays at n=1.
    add({"Downloader::GetDownloadList(records)",
         Service::DataCenter,
         503,
         "support_download",
         [] {
             std::vector<router::DownloadResult> list(1);
             const int32_t c = router::Downloader().GetDownloadList(list);
             return code(c) + " n=" + std::to_string(list.size());
         },
         {{Outcome::Good, "0 n=2"},
          {Outcome::Failed, "4 n=1"},
          {Outcome::JsonArray, "0 n=1"},
          {Outcome::WrongTypes, "0 n=1"},
          {Outcome::Refused, "10 n=1"}},
         with(downloadLines)});
    // Even the good reply leaves the id empty and the status 0, so the code is what tells the
    // outcomes apart here.
    add({"Downloader::GetDownloadProgress",
         Service::DataCenter,
         515,
         "support_download",
         [] { return record(router::Downloader().GetDownloadProgress("task-1", false)); },
         {{Outcome::Good, "0 id= status=0"},
          {Outcome::Failed, "4 id= status=0"},
          {Outcome::JsonArray, "0 id= status=0"},
          {Outcome::WrongTypes, "0 id= status=0"},
          {Outcome::Refused, "10 id= status=0"}},
         with(downloadLines)});
    // Shared by the pause, resume and delete rows, which do not look at the reply: an answer that
    // never came gives the same 0 as a good one, and only a refused capability changes the code.
    const std::map<Outcome, std::string> unexamined = {{Outcome::Good, "0 id= status=0"},
                                                       {Outcome::Failed, "0 id= status=0"},
                                                       {Outcome::Refused, "10 id= status=0"}};
    add({"Downloader::PauseDownloadItems", Service::DataCenter, 505, "support_download",
         [] { return record(router::Downloader().PauseDownloadItems({"task-1"})); }, unexamined,
         with(downloadLines)});
    add({"Downloader::ResumeDownloadItems", Service::DataCenter, 506, "support_download",
         [] { return record(router::Downloader().ResumeDownloadItems({"task-1"})); }, unexamined,
         with(downloadLines)});
    add({"Downloader::DeleteDownloadItems", Service::DataCenter, 507, "support_download",
         [] { return record(router::Downloader().DeleteDownloadItems({"task-1"}, true)); },
         unexamined, with(downloadLines)});
    // Two results with separate rules. The output takes the raw reply, empty for a failed call,
    // while the record is filled from the parsed JSON. With kWrongTypes, "info" is text instead of
    // an object, so the code is 0 and the id stays empty, yet the output still holds the whole
    // reply.
    add({"Downloader::DownloadToUserData",
         Service::DataCenter,
         504,
         "support_download",
         [] {
             std::string output = "prior";
             const router::DownloadResult r =
                 router::Downloader().DownloadToUserData("http://a/1", "dl", false, "", output);
             return record(r) + "|" + output;
         },
         {{Outcome::Good, "0 id=task-1 status=0|{reply}"},
          {Outcome::Failed, "4 id= status=0|{reply}"},
          {Outcome::NotJson, "4 id= status=0|{reply}"},
          {Outcome::JsonArray, "0 id= status=0|{reply}"},
          {Outcome::WrongTypes, "0 id= status=0|{reply}"},
          {Outcome::Refused, "10 id= status=0|prior"}},
         with(downloadLines)});
    // Sends the same request 504 as DownloadToUserData, and its codes and ids must agree with that
    // row; only the raw output is missing.
    add({"Downloader::Download",
         Service::DataCenter,
         504,
         "support_download",
         [] { return record(router::Downloader().Download("http://a/1", "dl", false, "", false)); },
         {{Outcome::Good, "0 id=task-1 status=0"},
          {Outcome::Failed, "4 id= status=0"},
          {Outcome::JsonArray, "0 id= status=0"},
          {Outcome::WrongTypes, "0 id= status=0"},
          {Outcome::Refused, "10 id= status=0"}},
         with(downloadLines)});

    // Media library: 4 for a reply that is not JSON, the caller's records unchanged.
    add({"DataTransfer::getMediaFiles",
         Service::DataCenter,
         55,
         nullptr,
         [] {
             // The vector starts with one null pointer, which must survive, so new files are
             // appended from index 1.
             std::vector<boost::shared_ptr<router::MediaFile>> files(1);
             const int32_t c =
                 router::DataTransfer::getMediaFiles(router::MediaCategory::Image, 0, 10, 0, files);
             std::string text = code(c) + " n=" + std::to_string(files.size());
             // The size and null tests keep a failing operation from crashing the test. The
             // expected path also shows the translation: the router's "/userdisk/data/a.jpg"
             // reaches the caller as "/userdata/a.jpg".
             if (files.size() > 1 && files[1]) text += " " + files[1]->path;
             return text;
         },
         {{Outcome::Good, "0 n=2 /userdata/a.jpg"},
          {Outcome::Failed, "4 n=1"},
          {Outcome::JsonArray, "0 n=1"},
          {Outcome::WrongTypes, "0 n=1"}},
         {}});
    return ops;
}

// What one row injects, and what the operation then reads.
struct Injection {
    Outcome outcome;
    std::string replyText;  // what the faulted call hands back; empty for a failed call
};

// Prepares a started router for one row and predicts what the operation will make of it. It must
// run before the operation, and its return value has to agree with the reply it registers, since
// the expectation is derived from that value alone.
Injection inject(sim::SubstituteRouter& router, const Operation& op, Kind kind) {
    sim::RouterService& service =
        op.service == Service::DataCenter ? router.dataCenter : router.pluginCenter;
    // With the grant in place, an operation reaches the request under test instead of stopping at
    // its capability check. Request 614 is exempt because there the check is the faulted request.
    if (op.api != 614) router.pluginCenter.reply(614, Reply{kGrant});
    const std::string good = op.good;
    // Built only for the rows that send it: 10 MB for every row is most of the test's time where
    // the allocator maps and unmaps blocks that large (musl).
    auto huge = [&] {
        // Turns {"code":0,...} into {"pad":"xxx...","code":0,...}. The padding comes first, so a
        // reader has to get through all 10 MB before it meets the members it needs.
        return "{\"pad\":\"" + std::string(kHugeSize, 'x') + "\"," + good.substr(1);
    };
    // Web rows are settled entirely in this branch. The service reference chosen above means
    // nothing for them and is not used before the return.
    if (op.service == Service::Web) {
        const std::string path = router::kDeviceListPath;
        switch (kind) {
            case Kind::Good:
                router.web.route(path, {200, good});
                return {Outcome::Good, good};
            case Kind::Huge: {
                std::string text = huge();
                router.web.route(path, {200, text});
                return {Outcome::Good, std::move(text)};
            }
            case Kind::Down:
                router.web.stop();
                return {Outcome::Failed, ""};
            case Kind::NeverAnswer:
                router.web.route(path, {200, "", "application/json", milliseconds(0), true});
                return {Outcome::Failed, ""};
            case Kind::ServerError:
                // The HTTP status is not examined: the body decides.
                router.web.route(path, {500, "oops"});
                // The text stays empty because the device list operation never hands the body
                // back; its expectations contain no "{reply}".
                return {Outcome::NotJson, ""};
            case Kind::NotJson:
                router.web.route(path, {200, kNotJson});
                return {Outcome::NotJson, ""};
            case Kind::JsonArray:
                router.web.route(path, {200, kArray});
                return {Outcome::JsonArray, ""};
            case Kind::WrongTypes:
                router.web.route(path, {200, kWrongDevices});
                return {Outcome::WrongTypes, ""};
            default:
                break;
        }
        // Reached when a kind is added to kWebFaults without a case above. The failure is recorded
        // but not fatal, so the row still runs and is judged as Failed.
        ADD_FAILURE() << "no web fault " << kindName(kind);
        return {Outcome::Failed, ""};
    }
    // Sets the reply for the row's own request number only, which leaves the grant for 614
    // standing beside it.
    auto answer = [&](Reply reply) { service.reply(op.api, std::move(reply)); };
    switch (kind) {
        case Kind::Good:
            answer({good});
            return {Outcome::Good, good};
        case Kind::Huge: {
            std::string text = huge();
            answer({text});
            return {Outcome::Good, std::move(text)};
        }
        case Kind::Down: {
            service.stop();
            // Without PluginCenter the capability check itself fails.
            const bool refused = op.capability && op.service == Service::PluginCenter;
            // Three examples with the service stopped: createVpn cannot pass its check and gives
            // "10|prior"; revProxyAdd has no check and gives "13|"; GetDownloadProgress still gets
            // its grant from PluginCenter, loses only DataCenter and gives code 4.
            return {refused ? Outcome::Refused : Outcome::Failed, ""};
        }
        // From here to MissingResult the good text goes along with the fault, so the transport is
        // all that differs from the baseline. These cases break out to the shared return at the
        // end: Failed, with an empty reply.
        case Kind::CloseWithoutReply:
            answer({good, Fault::CloseWithoutReply});
            break;
        case Kind::NeverAnswer:
            answer({good, Fault::NeverAnswer});
            break;
        case Kind::CloseMidReply:
            answer({good, Fault::CloseMidReply});
            break;
        case Kind::GarbageFrame:
            answer({good, Fault::GarbageFrame});
            break;
        case Kind::ThriftException:
            answer({good, Fault::ThriftException});
            break;
        case Kind::MissingResult:
            answer({good, Fault::MissingResult});
            break;
        case Kind::NotJson:
            answer({kNotJson});
            return {Outcome::NotJson, kNotJson};
        case Kind::JsonArray:
            answer({kArray});
            return {Outcome::JsonArray, kArray};
        case Kind::WrongTypes:
            answer({kWrongTypes});
            return {Outcome::WrongTypes, kWrongTypes};
        case Kind::ServerError:
            break;
    }
    return {Outcome::Failed, ""};
}

// Looks up the row's expectation by outcome, then by Failed, and then fills in the reply. For a
// VPN row with NotJson, nothing is listed, so Failed's "0|prior" applies.
std::string expectedFor(const Operation& op, const Injection& injection) {
    auto found = op.expected.find(injection.outcome);
    if (found == op.expected.end()) found = op.expected.find(Outcome::Failed);
    // A row with neither entry gets a text that no operation returns, so it fails visibly instead
    // of reading past the end of the map.
    std::string text = found == op.expected.end() ? "<no expectation>" : found->second;
    const auto at = text.find("{reply}");
    // 7 is the length of "{reply}". One marker per expectation is supported: the search is not
    // repeated, so a reply that happened to contain the marker would not be expanded again.
    if (at != std::string::npos) text.replace(at, 7, injection.replyText);
    return text;
}

// Keeps a mismatch on a 10 MB reply readable. Since both sides of the comparison are shortened,
// long texts count as equal when their first 300 characters and their total lengths agree; a text
// of 301 characters ends in "...(301 bytes)".
std::string shortened(const std::string& text) {
    return text.size() <= 300
               ? text
               : text.substr(0, 300) + "...(" + std::to_string(text.size()) + " bytes)";
}

// Lines on stdout that none of the operations' own line starts explain; a reply text echoed
// whole (the capability check's third line) is the operation's too.
std::vector<std::string> strayLines(const std::string& output,
                                    const std::vector<std::string>& allowed,
                                    const std::vector<std::string>& echoes) {
    std::vector<std::string> stray;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Blank lines are accepted from any operation.
        bool known = line.empty();
        // rfind with position 0 can match only at the start of the line, so an allowed text in the
        // middle of a line does not excuse it.
        for (const std::string& start : allowed) known = known || line.rfind(start, 0) == 0;
        // Echoes must match the whole line, unlike the starts above. An empty echo, as for a
        // failed call, therefore matches nothing but a blank line.
        for (const std::string& echo : echoes) known = known || line == echo;
        if (!known) stray.push_back(shortened(line));
    }
    return stray;
}

// Leaves out ServerError, which has no meaning for the Thrift services, and NeverAnswer, which
// would cost each row its full deadline here.
const std::vector<Kind> kServiceFaults = {
    Kind::Good,          Kind::Down,         Kind::CloseWithoutReply,
    Kind::CloseMidReply, Kind::GarbageFrame, Kind::ThriftException,
    Kind::MissingResult, Kind::NotJson,      Kind::JsonArray,
    Kind::WrongTypes,    Kind::Huge};
// Thrift-level faults such as a garbage frame or a missing result do not exist for an HTTP body,
// so inject has no web case for them.
const std::vector<Kind> kWebFaults = {Kind::Good,    Kind::Down,      Kind::ServerError,
                                      Kind::NotJson, Kind::JsonArray, Kind::WrongTypes,
                                      Kind::Huge};

// The injected reply alone is not enough: the capability check may print kGrant in a row whose
// fault lies in a different request.
std::vector<std::string> echoesOf(const Injection& injection) {
    return {injection.replyText, kGrant, kNotJson, kArray, kWrongTypes};
}

class FaultMatrixTest : public ::testing::Test {
protected:
    // The operations take their identity from this manifest, so it has to exist before any of them
    // runs.
    void SetUp() override { testing_support::writeManifest(kAppId, kTestToken, "Fault", "/ui"); }
};

// The rows of one fault per case, so that no case's time approaches the bound under emulation.
class FaultMatrixKindTest : public FaultMatrixTest, public ::testing::WithParamInterface<Kind> {};

// Each row on a substitute router of its own, one after the other, stdout captured per row.
TEST_P(FaultMatrixKindTest, EveryOperationSurvivesTheFaultWithItsDocumentedResult) {
    const Kind kind = GetParam();
    int rows = 0;
    for (const Operation& op : catalogue()) {
        const std::vector<Kind>& kinds = op.service == Service::Web ? kWebFaults : kServiceFaults;
        // A kind may fit only part of the table. ServerError, for instance, skips every Thrift row
        // and leaves just the device list.
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
        SCOPED_TRACE(std::string(op.name) + " / " + kindName(kind));
        // A new router for each row keeps a stopped service or a registered fault from reaching
        // the next one.
        auto router = std::make_unique<sim::SubstituteRouter>();
        router->start();
        // Done before the capture and the clock start, so building a 10 MB reply counts neither as
        // the operation's time nor as its output.
        const Injection injection = inject(*router, op, kind);
        ::testing::internal::CaptureStdout();
        const auto started = Clock::now();
        const std::string result = op.run();
        const auto took = Clock::now() - started;
        // The capture ends before the first expectation: GoogleTest reports failures on stdout,
        // and a report made during the capture would be swallowed and then searched as the
        // operation's own output.
        const std::string output = ::testing::internal::GetCapturedStdout();
        router->stop();
        ++rows;

        EXPECT_EQ(shortened(result), shortened(expectedFor(op, injection)));
        // None of the faults in this case requires waiting out a deadline, so the bound is fixed
        // and independent of the deadlines in the constants.
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(output.find(kTestToken), std::string::npos);
        const auto stray = strayLines(output, op.lines, echoesOf(injection));
        EXPECT_TRUE(stray.empty()) << "first stray line: " << (stray.empty() ? "" : stray[0]);
    }
    // Without this, a kind that matches no operation would pass having tested nothing.
    EXPECT_GT(rows, 0) << "no operation meets " << kindName(kind);
    std::cout << "fault matrix, " << kindName(kind) << ": " << rows << " rows survived"
              << std::endl;
}

// A case's name from its fault's words: "closes mid reply" gives ClosesMidReply.
std::string caseName(const ::testing::TestParamInfo<Kind>& info) {
    std::string name;
    bool wordStart = true;
    // GoogleTest accepts no spaces or punctuation in parameter names and needs each name to be
    // unique. "refused: closed without reply" becomes RefusedClosedWithoutReply, and "10 MB reply"
    // becomes 10MBReply: letters inside a word keep their case.
    for (const char c : std::string(kindName(info.param))) {
        // The cast matters because isalnum is undefined for a negative char; the same holds for
        // toupper below.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

// Every fault a row can meet (the service faults, and the web API's own); NeverAnswer has its case
// below, where the rows wait out their deadlines side by side.
INSTANTIATE_TEST_SUITE_P(EachFault, FaultMatrixKindTest,
                         ::testing::Values(Kind::Good, Kind::Down, Kind::CloseWithoutReply,
                                           Kind::CloseMidReply, Kind::GarbageFrame,
                                           Kind::ThriftException, Kind::MissingResult,
                                           Kind::NotJson, Kind::JsonArray, Kind::WrongTypes,
                                           Kind::Huge, Kind::ServerError),
                         caseName);

// The deadline the operation's faulted call runs under: a command PluginCenter runs (615) is
// waited for longer than the other requests; the web API's bound is its total transfer time.
milliseconds deadlineOf(const Operation& op) {
    // Web rows are decided first, by service, since their api of -1 says nothing about a deadline.
    if (op.service == Service::Web) return seconds(2 * router::kDeviceListTimeoutS);
    return milliseconds(op.api == 615 ? router::kCommandCallDeadlineMs
                                      : router::kServiceCallDeadlineMs);
}

// A service that accepts and never answers costs each call its deadline, so these rows run side
// by side: all operations at once on one substitute router whose every request hangs (the
// capability check answered), then the capability check itself hanging. Rows under the default
// deadline must give up at it; rows under a longer one must still be waiting then, and end when
// the router goes away (waiting out a minute would only measure the clock).
TEST_F(FaultMatrixTest, NeverAnsweringRouterCostsEachOperationOnlyItsDeadline) {
    // Must outlive every Row, since rows hold pointers into this vector; nothing may be added to
    // it after they are built.
    const std::vector<Operation> ops = catalogue();
    const milliseconds shortest(router::kServiceCallDeadlineMs);
    // Scheduling slack for dozens of threads at once, under emulation and the sanitizers too.
    const milliseconds slack = seconds(4);
    const Reply hang{"", Fault::NeverAnswer};
    // The atomic and the thread's reference to its row mean a Row can be neither copied nor moved.
    // The rows therefore live in a std::list, whose elements keep their addresses.
    struct Row {
        const Operation* op;
        std::string result;
        Clock::duration took{};
        // Read by the main thread while the row may still be running, hence atomic. The result and
        // the time are plain members and may be read only after the join.
        std::atomic<bool> done{false};
        std::thread thread;
    };
    // Starts every row on a thread of its own; returns when those under the shortest deadline
    // have ended and, past that deadline and its slack, the router is stopped.
    auto runAll = [&](std::list<Row>& rows, sim::SubstituteRouter& router) {
        const auto started = Clock::now();
        for (Row& row : rows) {
            row.thread = std::thread([&row] {
                const auto begun = Clock::now();
                row.result = row.op->run();
                row.took = Clock::now() - begun;
                // Set last, so a row that reads as done has already stored its result and time.
                row.done = true;
            });
        }
        for (Row& row : rows) {
            // Rows with a longer deadline are not joined here: they are expected to be hanging
            // still, and joining them would wait out that deadline.
            if (deadlineOf(*row.op) <= shortest) row.thread.join();
        }
        // Measured from the common start and not from the last join, so the check below comes at a
        // fixed point. If the joins already took longer, this returns at once.
        std::this_thread::sleep_until(started + shortest + slack);
        for (const Row& row : rows) {
            if (deadlineOf(*row.op) > shortest) {
                // A non-fatal expectation on purpose: leaving the function here would destroy
                // threads that are still joinable, which ends the process.
                EXPECT_FALSE(row.done) << row.op->name << " gave up before its deadline";
            }
        }
        // Breaks the connections of the rows that still hang, so the joins below return soon.
        router.stop();
        for (Row& row : rows) {
            // Rows joined above are no longer joinable, and joining a thread twice throws.
            if (row.thread.joinable()) row.thread.join();
        }
    };
    // Makes every request hang by default. Whoever needs an answer registers it on the returned
    // router before the rows start, as the first run does for 614.
    auto hangingRouter = [&] {
        auto router = std::make_unique<sim::SubstituteRouter>();
        router->start();
        router->pluginCenter.replyDefault(hang);
        router->dataCenter.replyDefault(hang);
        router->web.route(router::kDeviceListPath,
                          {200, "", "application/json", milliseconds(0), true});
        return router;
    };

    std::list<Row> rows;
    std::vector<std::string> allowed;
    for (const Operation& op : ops) {
        if (op.api == 614) continue;
        rows.emplace_back().op = &op;
        // The rows write to one shared stdout, so a line cannot be traced to its operation. The
        // allowed starts are pooled, and the check is whether any operation may print the line.
        allowed.insert(allowed.end(), op.lines.begin(), op.lines.end());
    }
    auto router = hangingRouter();
    // Without the grant, operations with a capability would hang in the check and never reach the
    // request this run is about.
    router->pluginCenter.reply(614, Reply{kGrant});
    ::testing::internal::CaptureStdout();
    runAll(rows, *router);
    std::string output = ::testing::internal::GetCapturedStdout();

    std::list<Row> capability;
    for (const Operation& op : ops) {
        if (op.api == 614) capability.emplace_back().op = &op;
    }
    // The new router is built and started before the assignment destroys the old one. That works
    // because runAll has already stopped the old router.
    router = hangingRouter();
    ::testing::internal::CaptureStdout();
    runAll(capability, *router);
    output += ::testing::internal::GetCapturedStdout();

    // Moves the list nodes without copying, so the rows, which cannot be copied, are judged
    // together in the loop below.
    rows.splice(rows.end(), capability);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op->name);
        EXPECT_EQ(row.result, expectedFor(*row.op, {Outcome::Failed, ""}));
        // Rows with a longer deadline end when the router is stopped, at the shortest deadline
        // plus 4 s, so that moment replaces their own deadline. They must then take at least the
        // shortest deadline plus 3 s and less than the shortest plus 8 s.
        const milliseconds deadline = std::min(deadlineOf(*row.op), shortest + slack);
        EXPECT_LT(row.took, deadline + slack);
        // It did meet the hanging call, and waited for its deadline rather than giving up early.
        EXPECT_GE(row.took, deadline - milliseconds(1000));
    }
    // Lines of concurrent operations interleave; each must still be one an operation prints.
    EXPECT_EQ(output.find(kTestToken), std::string::npos);
    // The loop that gathered the allowed starts skipped the 614 row, whose lines are in the output
    // as well, so they are added here.
    allowed.insert(allowed.end(), kCapabilityLines.begin(), kCapabilityLines.end());
    // A call that hangs ends in the empty reply, so there is no reply text to accept as an echo.
    const auto stray = strayLines(output, allowed, {""});
    EXPECT_LE(stray.size(), 0u) << "first stray line: " << (stray.empty() ? "" : stray[0]);
    std::cout << "fault matrix: " << rows.size() << " never-answer rows survived" << std::endl;
}

// A reply whose result string announces far more than its frame holds: the empty reply, and no
// allocation of what it announced.
TEST_F(FaultMatrixTest, ReplyAnnouncingAHugeStringCostsNothing) {
    namespace wire = testing_support::wire;
    sim::SubstituteRouter router;
    router.start();
    // Nearly 2 GB, 1 GB, and one byte over the message limit: each is far more than the three
    // bytes that follow it.
    for (int32_t announced : {0x7ffffff0, 1 << 30, router::kMaxMessageBytes + 1}) {
        SCOPED_TRACE(announced);
        // A hand-built reply frame: a valid header, then field 0, which Thrift uses for a call's
        // result, typed as a string with the false length. RawFrame is used because a regular
        // reply would carry its true length.
        router.dataCenter.replyDefault(Reply{wire::header("request", wire::kReply, 0) +
                                                 std::string(1, wire::kTypeString) + wire::i16(0) +
                                                 wire::i32(announced) + "abc",
                                             Fault::RawFrame});
        // The peak only ever rises unless it is reset. Left over from earlier 10 MB rows, it could
        // hide growth caused here.
        testing_support::resetPeakResident();
        const long before = testing_support::peakResidentKb();
        EXPECT_EQ(ThriftClient::sCallDataCenter("{}"), "");
        // The bound is 64 MB in KB: room for ordinary noise, but far below the 1 GB and 2 GB
        // announced.
        EXPECT_LT(testing_support::peakResidentKb() - before, 64 * 1024);
    }
    router.stop();
}

}  // namespace

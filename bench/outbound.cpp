// (1) One outbound call and (2) a gated tool call with its parts.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenter.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/Json.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <chrono>
#include <functional>
#include <libconfig.h++>
#include <vector>

#include "bench/support/Environment.h"
#include "bench/support/Frames.h"
#include "bench/support/Instructions.h"
#include "bench/support/Report.h"
#include "bench/support/RoundRobin.h"
#include "services/DownloadReplies.h"

namespace {

using namespace bench;

// A plain Thrift client: connect, call, close, nothing else.
std::string bareCall(const char* host, int port, const std::string& request) {
    using namespace apache::thrift;
    // Thrift reports a failed connect or call by throwing, so such a failure leaves bareCall as an
    // exception and not as an empty reply; the socket's destructor then closes it.
    auto socket = std::make_shared<transport::TSocket>(host, port);
    auto transport = std::make_shared<transport::TFramedTransport>(socket);
    // The two zeros set no limit on string and container sizes. The flags let the reader accept a
    // message without a version header, while the writer still sends one.
    datacenter::DataCenterClient client(
        std::make_shared<protocol::TBinaryProtocol>(transport, 0, 0, false, true));
    // request() writes to the transport at once, so the connection must be open by then.
    transport->open();
    std::string reply;
    client.request(reply, request);
    transport->close();
    return reply;
}

// An empty reply counts as a failure. This and bareLocalhostCall are plain functions, so the timed
// rounds and the instruction counts below run the same code.
bool sdkCall() { return !ThriftClient::sCallPluginCenter(kSmallRequest).empty(); }

// The host name has to be resolved for the connection, a cost that the literal address in
// outbound() leaves out.
bool bareLocalhostCall() {
    return !bareCall("localhost", router::kPluginCenterPort, kSmallRequest).empty();
}

// Sends one request to one port in four ways, from the SDK down to a raw socket. The difference
// between two neighbours is the price of a layer: the SDK over a bare client, a name lookup over a
// literal address, Thrift's work over ready bytes.
void outbound(benchmark::State& state) {
    const std::string request = kSmallRequest;
    // Encoded once, ahead of the rounds, so the floor pays for the socket work and not for
    // building the message.
    const std::string frame = requestFrame(kSmallRequest);
    const sockaddr_in peer = loopback(router::kPluginCenterPort);
    std::string reply;
    // The lambdas borrow the locals above, so they may run only while this function is active. The
    // compare() calls below ask for these names with "_us" added: "sdk" is looked up as "sdk_us",
    // so a rename has to be made in both places.
    roundRobin(
        state,
        {{"sdk", sdkCall},
         {"bare_localhost", bareLocalhostCall},
         {"bare_literal",
          [&] { return !bareCall("127.0.0.1", router::kPluginCenterPort, request).empty(); }},
         {"floor", [&] { return rawCall(peer, frame, reply); }}});
}

// Built on the first call and then handed out by reference, so later calls, those from gatedFloor
// included, do not pay for composing the text.
const std::string& capabilityRequest() {
    static const std::string text = router::detail::JsonRequest(614)
                                        .add("pluginID", "bench.plugin")
                                        .add("token", "bench-token")
                                        .add("key", "support_download")
                                        .text();
    return text;
}

const std::string& listRequest() {
    static const std::string text = router::detail::JsonRequest(503).text();
    return text;
}

// Succeeds only with exactly 100 records, so the service that answers the list request must be
// serving a list of 100 tasks.
bool gatedCall() {
    std::vector<router::DownloadResult> list;
    return router::Downloader().GetDownloadList(list) == 0 && list.size() == 100;
}

// What the gated call cannot avoid: two plain calls and json-c's parse of each reply.
bool gatedFloor() {
    // The reply is a temporary that lives until the whole statement ends, so c_str() stays valid
    // during the parse. json_object_put then drops the reference the parser returned, which frees
    // the tree.
    json_object_put(json_tokener_parse(
        bareCall("localhost", router::kPluginCenterPort, capabilityRequest()).c_str()));
    json_object_put(
        json_tokener_parse(bareCall("localhost", router::kDataCenterPort, listRequest()).c_str()));
    return true;
}

// Also what no implementation may skip: the manifest read afresh (one libconfig parse, two
// settings) and the two requests built from what it holds, both with the libraries alone.
bool gatedFloorWithManifest() {
    libconfig::Config manifest;
    std::string id, token;
    try {
        // libconfig throws when the file cannot be read or parsed; the handler turns that into a
        // failed round.
        manifest.readFile(router::kManifestPath);
    } catch (const std::exception&) {
        return false;
    }
    // lookupValue returns false for a setting that is missing or is not a string, so no request is
    // sent with an empty id or token in its place.
    if (!manifest.lookupValue("plugin_id", id) || !manifest.lookupValue("sdk_token", token))
        return false;
    // json_object_object_add takes over each value, so one put of the request frees its members
    // too. The serialised text belongs to the object, which is why it is copied into `built`
    // before the put.
    auto text = [](std::initializer_list<std::pair<const char*, json_object*>> members) {
        json_object* request = json_object_new_object();
        for (const auto& [key, value] : members) json_object_object_add(request, key, value);
        std::string built = json_object_to_json_string(request);
        json_object_put(request);
        return built;
    };
    // The same pluginID, token and key members as in capabilityRequest(), but composed on each
    // call, with the id and token just read from the manifest.
    const std::string capability = text({{"api", json_object_new_int(614)},
                                         {"pluginID", json_object_new_string(id.c_str())},
                                         {"token", json_object_new_string(token.c_str())},
                                         {"key", json_object_new_string("support_download")}});
    const std::string list = text({{"api", json_object_new_int(503)}});
    json_object_put(
        json_tokener_parse(bareCall("localhost", router::kPluginCenterPort, capability).c_str()));
    json_object_put(
        json_tokener_parse(bareCall("localhost", router::kDataCenterPort, list).c_str()));
    return true;
}

void tool(benchmark::State& state) {
    // Prepared once and parsed from memory, so "parse" and "json_parse" read the same text and
    // include no network time.
    const std::string listReply = downloadListReply(100);
    roundRobin(state,
               {{"total", gatedCall},
                {"bare", gatedFloor},
                {"bare_manifest", gatedFloorWithManifest},
                {"manifest",
                 [&] {
                     // As a gated call reads it: one reading, two settings.
                     const router::detail::ConfigSnapshot manifest(router::kManifestPath);
                     return !manifest.text("plugin_id").empty() &&
                            !manifest.text("sdk_token").empty();
                 }},
                {"capability", [&] { return ThriftClient::checkCapability("support_download"); }},
                {"capability_call",
                 [&] { return !ThriftClient::sCallPluginCenter(capabilityRequest()).empty(); }},
                {"call", [&] { return !ThriftClient::sCallDataCenter(listRequest()).empty(); }},
                {"parse",
                 [&] {
                     // A fresh list each round, so the 100 records counted can only come from this
                     // parse, and freeing them is part of the round.
                     std::vector<router::DownloadResult> list;
                     router::detail::parseListReply(listReply, list);
                     return list.size() == 100;
                 }},
                {"json_parse", [&] {
                     json_object_put(json_tokener_parse(listReply.c_str()));
                     return true;
                 }}});
}

// The initialiser runs before main(), which is how the benchmarks and comparisons get registered
// without a call from elsewhere.
const bool registered = [] {
    for (auto [name, fn] : {std::pair{"outbound", outbound}, std::pair{"tool", tool}}) {
        // Wall-clock time is what counts here: a call spends part of its time waiting for another
        // thread or process, and CPU time would miss that.
        benchmark::RegisterBenchmark(name, fn)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.3)
            ->UseRealTime();
    }
    const char* s1 = "1 one outbound call (connect, request, close)";
    compare(s1, "ThriftClient::sCallPluginCenter", {"outbound", "sdk_us"},
            "bare Thrift client, \"localhost\"", {"outbound", "bare_localhost_us"}, "us", {1.05});
    compare(s1, "bare Thrift client, \"localhost\"", {"outbound", "bare_localhost_us"},
            "floor: raw socket, pre-encoded frame", {"outbound", "floor_us"}, "us");
    compare(s1, "bare Thrift client, \"127.0.0.1\"", {"outbound", "bare_literal_us"},
            "floor: raw socket, pre-encoded frame", {"outbound", "floor_us"}, "us");
    compare(s1, "bare Thrift client, \"localhost\"", {"outbound", "bare_localhost_us"},
            "bare Thrift client, \"127.0.0.1\"", {"outbound", "bare_literal_us"}, "us");
    compare(s1, "ThriftClient::sCallPluginCenter", {"outbound", "sdk_us"},
            "floor: raw socket, pre-encoded frame", {"outbound", "floor_us"}, "us");
    // The name given to countInstructions is the key that the compare() after it uses together
    // with kInstructions, so the two strings must stay equal.
    countInstructions(s1, "outbound/sdk", sdkCall);
    countInstructions(s1, "outbound/bare_localhost", bareLocalhostCall);
    compare(s1, "ThriftClient::sCallPluginCenter", {kInstructions, "outbound/sdk"},
            "bare Thrift client, \"localhost\"", {kInstructions, "outbound/bare_localhost"}, "Ir");

    const char* s2 = "2 gated tool: GetDownloadList records, 100 tasks";
    compare(s2, "GetDownloadList(vector) total", {"tool", "total_us"},
            "2 bare Thrift calls + json-c parses", {"tool", "bare_us"}, "us", {1.05});
    compare(s2, "GetDownloadList(vector) total", {"tool", "total_us"},
            "the same + manifest read, requests built", {"tool", "bare_manifest_us"}, "us");
    countInstructions(s2, "tool/total", gatedCall);
    countInstructions(s2, "tool/bare", gatedFloor);
    compare(s2, "GetDownloadList(vector) total", {kInstructions, "tool/total"},
            "2 bare Thrift calls + json-c parses", {kInstructions, "tool/bare"}, "Ir", {1.05});
    countInstructions(s2, "tool/bare_manifest", gatedFloorWithManifest);
    compare(s2, "GetDownloadList(vector) total", {kInstructions, "tool/total"},
            "the same + manifest read, requests built", {kInstructions, "tool/bare_manifest"}, "Ir",
            {1.05});
    // From here on each part is set against the whole call. The shares overlap and do not add up
    // to one: "capability" covers a manifest read and a 614 call, which "manifest" and
    // "capability_call" also time alone.
    compare(s2, "part: manifest read (1 parse, 2 settings)", {"tool", "manifest_us"},
            "share of the total", {"tool", "total_us"}, "us");
    compare(s2, "part: checkCapability (manifest + 614)", {"tool", "capability_us"},
            "share of the total", {"tool", "total_us"}, "us");
    compare(s2, "part: 614 round trip alone", {"tool", "capability_call_us"}, "share of the total",
            {"tool", "total_us"}, "us");
    compare(s2, "part: 503 call (sCallDataCenter)", {"tool", "call_us"}, "share of the total",
            {"tool", "total_us"}, "us");
    compare(s2, "part: reply to 100 records", {"tool", "parse_us"}, "json-c parse of the reply",
            {"tool", "json_parse_us"}, "us", {1.5});
    return true;
}();

}  // namespace

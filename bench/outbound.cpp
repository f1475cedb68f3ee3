// (1) One outbound call and (2) a gated tool call with its parts.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenter.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Json.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "bench/support/Environment.h"
#include "bench/support/Frames.h"
#include "bench/support/Report.h"
#include "services/DownloadReplies.h"

namespace {

using namespace bench;

// A plain Thrift client: connect, call, close, nothing else.
std::string bareCall(const char* host, int port, const std::string& request) {
    using namespace apache::thrift;
    auto socket = std::make_shared<transport::TSocket>(host, port);
    auto transport = std::make_shared<transport::TFramedTransport>(socket);
    datacenter::DataCenterClient client(
        std::make_shared<protocol::TBinaryProtocol>(transport, 0, 0, false, true));
    transport->open();
    std::string reply;
    client.request(reply, request);
    transport->close();
    return reply;
}

template <typename Call>
void loop(benchmark::State& state, Call call) {
    for (auto _ : state) {
        if (call().empty()) {
            state.SkipWithError("empty reply");
            return;
        }
    }
}

void sdkCall(benchmark::State& state) {
    const std::string request = kSmallRequest;
    loop(state, [&] { return ThriftClient::sCallPluginCenter(request); });
}
void bareLocalhost(benchmark::State& state) {
    const std::string request = kSmallRequest;
    loop(state, [&] { return bareCall("localhost", router::kPluginCenterPort, request); });
}
void bareLiteral(benchmark::State& state) {
    const std::string request = kSmallRequest;
    loop(state, [&] { return bareCall("127.0.0.1", router::kPluginCenterPort, request); });
}
void floorCall(benchmark::State& state) {
    const std::string frame = requestFrame(kSmallRequest);
    const sockaddr_in peer = loopback(router::kPluginCenterPort);
    std::string reply;
    loop(state, [&] { return rawCall(peer, frame, reply) ? reply : std::string(); });
}

// The record form of GetDownloadList against a 100-task list, and its parts.
void toolTotal(benchmark::State& state) {
    router::Downloader downloader;
    for (auto _ : state) {
        std::vector<router::DownloadResult> list;
        if (downloader.GetDownloadList(list) != 0 || list.size() != 100) {
            state.SkipWithError("GetDownloadList failed");
            return;
        }
    }
}
void toolManifest(benchmark::State& state) {
    for (auto _ : state) {
        // As the capability check reads it: one reader, two settings.
        ConfigUtils manifest(router::kManifestPath);
        benchmark::DoNotOptimize(manifest.getConfigFromKey("plugin_id"));
        benchmark::DoNotOptimize(manifest.getConfigFromKey("sdk_token"));
    }
}
void toolCapability(benchmark::State& state) {
    for (auto _ : state) {
        if (!ThriftClient::checkCapability("support_download")) {
            state.SkipWithError("capability refused");
            return;
        }
    }
}
void toolCapabilityCall(benchmark::State& state) {
    const std::string request = router::detail::JsonRequest(614)
                                    .add("pluginID", "bench.plugin")
                                    .add("token", "bench-token")
                                    .add("key", "support_download")
                                    .text();
    loop(state, [&] { return ThriftClient::sCallPluginCenter(request); });
}
void toolCall(benchmark::State& state) {
    const std::string request = router::detail::JsonRequest(503).text();
    loop(state, [&] { return ThriftClient::sCallDataCenter(request); });
}
void toolParse(benchmark::State& state) {
    const std::string reply = downloadListReply(100);
    for (auto _ : state) {
        std::vector<router::DownloadResult> list;
        router::detail::parseListReply(reply, list);
        benchmark::DoNotOptimize(list.data());
    }
}
// What the tool cannot avoid: the two calls with plain clients and json-c's parse of the list.
void toolBare(benchmark::State& state) {
    const std::string capability = router::detail::JsonRequest(614)
                                       .add("pluginID", "bench.plugin")
                                       .add("token", "bench-token")
                                       .add("key", "support_download")
                                       .text();
    const std::string list = router::detail::JsonRequest(503).text();
    for (auto _ : state) {
        json_object_put(json_tokener_parse(
            bareCall("localhost", router::kPluginCenterPort, capability).c_str()));
        json_object_put(
            json_tokener_parse(bareCall("localhost", router::kDataCenterPort, list).c_str()));
    }
}
void jsonParseList(benchmark::State& state) {
    const std::string reply = downloadListReply(100);
    for (auto _ : state) json_object_put(json_tokener_parse(reply.c_str()));
}

const bool registered = [] {
    auto add = [](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.15)
            ->UseRealTime();
    };
    add("outbound/sdk", sdkCall);
    add("outbound/bare_localhost", bareLocalhost);
    add("outbound/bare_literal", bareLiteral);
    add("outbound/floor", floorCall);
    const char* s1 = "1 one outbound call (connect, request, close)";
    compare(s1, "ThriftClient::sCallPluginCenter", {"outbound/sdk"},
            "bare Thrift client, \"localhost\"", {"outbound/bare_localhost"}, "us", {1.05});
    compare(s1, "bare Thrift client, \"localhost\"", {"outbound/bare_localhost"},
            "floor: raw socket, pre-encoded frame", {"outbound/floor"}, "us");
    compare(s1, "bare Thrift client, \"127.0.0.1\"", {"outbound/bare_literal"},
            "floor: raw socket, pre-encoded frame", {"outbound/floor"}, "us");
    compare(s1, "ThriftClient::sCallPluginCenter", {"outbound/sdk"},
            "floor: raw socket, pre-encoded frame", {"outbound/floor"}, "us");

    add("tool/total", toolTotal);
    add("tool/manifest", toolManifest);
    add("tool/capability", toolCapability);
    add("tool/capability_call", toolCapabilityCall);
    add("tool/call", toolCall);
    add("tool/parse", toolParse);
    add("tool/bare", toolBare);
    add("tool/json_parse", jsonParseList);
    const char* s2 = "2 gated tool: GetDownloadList records, 100 tasks";
    compare(s2, "GetDownloadList(vector) total", {"tool/total"},
            "2 bare Thrift calls + json-c parses", {"tool/bare"}, "us");
    compare(s2, "part: manifest read (2 settings)", {"tool/manifest"}, "share of the total",
            {"tool/total"}, "us");
    compare(s2, "part: checkCapability (manifest + 614)", {"tool/capability"}, "share of the total",
            {"tool/total"}, "us");
    compare(s2, "part: 614 round trip alone", {"tool/capability_call"}, "share of the total",
            {"tool/total"}, "us");
    compare(s2, "part: 503 call (sCallDataCenter)", {"tool/call"}, "share of the total",
            {"tool/total"}, "us");
    compare(s2, "part: reply to 100 records", {"tool/parse"}, "json-c parse of the reply",
            {"tool/json_parse"}, "us", {1.5});
    return true;
}();

}  // namespace

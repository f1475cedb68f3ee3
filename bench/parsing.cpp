// (6) Reply parsing against json-c's parse of the same text alone.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <qlrouter/SdkUtils.h>

#include "bench/support/Report.h"
#include "bench/support/RoundRobin.h"
#include "services/MediaReplies.h"

namespace {

using namespace bench;

// An image page of `items` items, as DataCenter lists them (paths under "/userdisk/data/").
std::string mediaReply(int items) {
    // The text is put together by hand, with the index making the paths of each item distinct. A
    // comma goes before each item but the first, so two items give one comma and zero items give a
    // valid empty array.
    std::string text = "{ \"code\": 0, \"items\": [ ";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        if (i) text += ", ";
        text += "{ \"path\": \"/userdisk/data/Pictures/2023/IMG_" + n +
                ".jpg\", \"url\": \"http://192.168.1.1/media/IMG_" + n +
                ".jpg\", \"size\": 3145728, \"ts\": 1690000000, \"thumb_url\": "
                "\"http://192.168.1.1/thumb/IMG_" +
                n + ".jpg\", \"thumb_path\": \"/userdisk/data/.thumb/IMG_" + n +
                ".jpg\", \"thumb_720p\": \"/userdisk/data/.thumb/720/IMG_" + n +
                ".jpg\", \"thumb_720p_size\": 204800 }";
    }
    return text + " ] }";
}

std::string deviceReply(int devices) {
    std::string text = "{ \"code\": 0, \"list\": [ ";
    for (int i = 0; i < devices; ++i) {
        // Six two-digit groups and five colons make 17 characters, plus the terminating zero.
        char mac[18];
        // The index fills the last two bytes, high byte first: device 300 is 0x012c and ends in
        // "01:2c". The addresses stay distinct up to 65,536 devices.
        std::snprintf(mac, sizeof mac, "00:11:22:33:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
        if (i) text += ", ";
        // Each third octet holds 250 devices, with last octets 2 to 251: device 249 gets 1 and
        // 251, device 250 moves on to 2 and 2.
        text += "{ \"ip\": \"192.168." + std::to_string(1 + i / 250) + "." +
                std::to_string(2 + i % 250) + "\", \"mac\": \"" + mac + "\", \"name\": \"device-" +
                std::to_string(i) + "\", \"online\": 1 }";
    }
    return text + " ] }";
}

// The library's reader and json-c's parse of the same text alone, in turn.
void media(benchmark::State& state, int items) {
    const std::string reply = mediaReply(items);
    roundRobin(state, {{"sdk",
                        [&] {
                            // The vector is local to the round, so building and destroying the
                            // records are both timed, just as the json variant pays for freeing
                            // its tree.
                            std::vector<boost::shared_ptr<router::MediaFile>> files;
                            return router::detail::parseMediaReply(
                                       reply, router::MediaCategory::Image, files) == 0 &&
                                   files.size() == static_cast<size_t>(items);
                        }},
                       {"json", [&] {
                            json_object_put(json_tokener_parse(reply.c_str()));
                            return true;
                        }}});
}

// The same pairing as media(), for the device list: a round succeeds when the parser returns 0 and
// yields as many records as the text holds.
void devices(benchmark::State& state, int count) {
    const std::string reply = deviceReply(count);
    roundRobin(state, {{"sdk",
                        [&] {
                            std::vector<router::DeviceInfo> list;
                            return router::SdkUtils::sParseDeviceInfo(reply, list) == 0 &&
                                   list.size() == static_cast<size_t>(count);
                        }},
                       {"json", [&] {
                            json_object_put(json_tokener_parse(reply.c_str()));
                            return true;
                        }}});
}

const bool registered = [] {
    const char* s6 = "6 reply parsing vs json-c's parse alone";
    // Generic in `fn` because each lambda passed in has a type of its own.
    auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.2)
            ->UseRealTime();
    };
    for (int items : {10, 1000, 10000}) {
        const std::string name = "parse/media/" + std::to_string(items);
        // `items` is captured by value, since the benchmark runs long after this loop has ended.
        add(name, [items](benchmark::State& state) { media(state, items); });
        // The benchmark's name is also the key of the comparison, with the variant names from
        // roundRobin plus "_us".
        compare(s6, "getMediaFiles reply, " + std::to_string(items) + " image items",
                {name, "sdk_us"}, "json_tokener_parse + put, same text", {name, "json_us"}, "us",
                {1.5});
    }
    add("parse/devices/1000", [](benchmark::State& state) { devices(state, 1000); });
    compare(s6, "SdkUtils::sParseDeviceInfo, 1,000 devices", {"parse/devices/1000", "sdk_us"},
            "json_tokener_parse + put, same text", {"parse/devices/1000", "json_us"}, "us", {1.5});
    return true;
}();

}  // namespace

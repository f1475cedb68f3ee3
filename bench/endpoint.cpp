// (3) The inbound endpoint under load and (4) notifications, each against a bare Thrift
// non-blocking server with the same configuration on the same machine at the same time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/support/Environment.h"
#include "bench/support/Frames.h"
#include "bench/support/Report.h"
#include "tests/support/ProcessStats.h"

namespace {

using namespace bench;
using testing_support::threadCount;

// Per side and repetition.
constexpr double kLoadSeconds = 0.3;

struct Load {
    double rps = 0;
    double p50 = 0;
    double p99 = 0;
    bool failed = false;
};

// One slice of load: the latencies of every request and the time the slice took.
struct Slice {
    std::vector<float> latencies;
    double seconds = 0;
    bool failed = false;
};

// `clients` threads send requests for `seconds`, each waiting for its reply before the next,
// on one connection each (persistent) or on a connection per request.
Slice runSlice(uint16_t port, int clients, bool persistent, double seconds) {
    const std::string frame = requestFrame(kSmallRequest);
    const sockaddr_in peer = loopback(port);
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<std::vector<float>> latencies(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::vector<float>& mine = latencies[c];
            mine.reserve(100000);
            std::string reply;
            int fd = persistent ? connectTo(peer) : -1;
            if (persistent && fd < 0) failed = true;
            while (!go) std::this_thread::yield();
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!failed) {
                const auto started = std::chrono::steady_clock::now();
                if (started >= deadline) break;
                bool ok;
                if (persistent) {
                    ok = writeAll(fd, frame) && readFrame(fd, reply);
                } else {
                    ok = rawCall(peer, frame, reply);
                }
                if (!ok) {
                    failed = true;
                    break;
                }
                mine.push_back(std::chrono::duration<float, std::micro>(
                                   std::chrono::steady_clock::now() - started)
                                   .count());
            }
            if (fd >= 0) ::close(fd);
        });
    }
    const auto started = std::chrono::steady_clock::now();
    go = true;
    for (auto& thread : threads) thread.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Slice slice;
    slice.seconds = elapsed;
    for (const auto& mine : latencies)
        slice.latencies.insert(slice.latencies.end(), mine.begin(), mine.end());
    slice.failed = failed || slice.latencies.empty();
    return slice;
}

Load summary(std::vector<float>& all, double seconds, bool failed) {
    Load load;
    load.failed = failed || all.empty();
    if (load.failed) return load;
    std::sort(all.begin(), all.end());
    load.rps = all.size() / seconds;
    load.p50 = all[all.size() / 2];
    load.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return load;
}

// The SDK endpoint and the bare server in short slices, turn about, so that both meet the same
// machine whatever its drift; each side's figures come from all of its slices together.
void loadBenchmark(benchmark::State& state, int clients, bool persistent) {
    constexpr int kSlices = 6;
    for (auto _ : state) {
        std::vector<float> sdk, bare;
        double sdkSeconds = 0, bareSeconds = 0;
        bool failed = false;
        for (int i = 0; i < 2 * kSlices && !failed; ++i) {
            const bool sdkTurn = (i % 2 == 0) == (i / 2 % 2 == 0);
            Slice slice = runSlice(sdkTurn ? kSdkEndpointPort : kBareEndpointPort, clients,
                                   persistent, kLoadSeconds / kSlices);
            failed = slice.failed;
            auto& into = sdkTurn ? sdk : bare;
            into.insert(into.end(), slice.latencies.begin(), slice.latencies.end());
            (sdkTurn ? sdkSeconds : bareSeconds) += slice.seconds;
        }
        const Load a = summary(sdk, sdkSeconds, failed), b = summary(bare, bareSeconds, failed);
        if (a.failed || b.failed) {
            state.SkipWithError("a request failed");
            return;
        }
        state.counters["sdk_rps"] = a.rps;
        state.counters["sdk_p50_us"] = a.p50;
        state.counters["sdk_p99_us"] = a.p99;
        state.counters["bare_rps"] = b.rps;
        state.counters["bare_p50_us"] = b.p50;
        state.counters["bare_p99_us"] = b.p99;
    }
}

// Waits until the target has seen `count` notifications in all; false after 10 s.
bool awaitArrivals(uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (target().arrivals.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// From the start of the notify call to the target's operation starting; nanoseconds, or -1.
int64_t notifyOnce(int fd, const std::string& frame) {
    std::string reply;
    const uint64_t before = target().arrivals.load();
    const int64_t started = nowNs();
    if (!writeAll(fd, frame) || !readFrame(fd, reply) || !awaitArrivals(before + 1)) return -1;
    return target().lastArrivalNs.load() - started;
}

// The SDK endpoint and the bare server in turn, one notification each per iteration.
void notifyLatency(benchmark::State& state) {
    const std::string frame = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
    const int sdk = connectTo(loopback(kSdkEndpointPort));
    const int bare = connectTo(loopback(kBareEndpointPort));
    double sdkNs = 0, bareNs = 0;
    for (auto _ : state) {
        const int64_t a = notifyOnce(sdk, frame);
        const int64_t b = notifyOnce(bare, frame);
        if (a < 0 || b < 0) {
            state.SkipWithError("notification lost");
            break;
        }
        sdkNs += a;
        bareNs += b;
    }
    ::close(sdk);
    ::close(bare);
    state.counters["sdk_us"] = sdkNs / 1000 / state.iterations();
    state.counters["bare_us"] = bareNs / 1000 / state.iterations();
}

struct Flood {
    double perSecond = 0;
    int peakThreads = 0;
    bool failed = false;
};

// Three connections send notifications back to back; the rate counts until the last target
// operation has started. Threads are sampled all along.
Flood flood(uint16_t port) {
    constexpr int kClients = 3;
    constexpr int kEach = 1500;
    const std::string frame = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
    // Detached threads of an earlier round may still be ending.
    static const size_t idle = threadCount();
    for (int i = 0; i < 200 && threadCount() > idle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t base = threadCount();
    std::atomic<bool> sampling{true};
    std::atomic<size_t> peak{base};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), threadCount());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const uint64_t before = target().arrivals.load();
    const int64_t started = nowNs();
    std::vector<std::thread> clients;
    std::atomic<bool> failed{false};
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            const int fd = connectTo(loopback(port));
            std::string reply;
            for (int i = 0; i < kEach && !failed; ++i) {
                if (!writeAll(fd, frame) || !readFrame(fd, reply)) failed = true;
            }
            ::close(fd);
        });
    }
    for (auto& client : clients) client.join();
    const bool arrived = awaitArrivals(before + kClients * kEach);
    const int64_t ended = target().lastArrivalNs.load();
    sampling = false;
    sampler.join();
    Flood result;
    result.failed = failed || !arrived;
    result.perSecond = kClients * kEach / ((ended - started) / 1e9);
    // Added to those before, less the sampler and the clients.
    result.peakThreads = std::max(0, static_cast<int>(peak.load() - base) - 1 - kClients);
    return result;
}

void notifyRate(benchmark::State& state) {
    static int round = 0;
    for (auto _ : state) {
        Flood sdk, bare;
        if (round++ % 2 == 0) {
            sdk = flood(kSdkEndpointPort);
            bare = flood(kBareEndpointPort);
        } else {
            bare = flood(kBareEndpointPort);
            sdk = flood(kSdkEndpointPort);
        }
        if (sdk.failed || bare.failed) {
            state.SkipWithError("notifications lost");
            return;
        }
        state.counters["sdk_per_s"] = sdk.perSecond;
        state.counters["sdk_peak_threads"] = sdk.peakThreads;
        state.counters["bare_per_s"] = bare.perSecond;
        state.counters["bare_peak_threads"] = bare.peakThreads;
    }
}

const bool registered = [] {
    const int levels[] = {1, 3, 8, 64};
    const char* s3 = "3 inbound endpoint: requests/s and latency";
    for (bool persistent : {true, false}) {
        for (int clients : levels) {
            const std::string suffix =
                std::string(persistent ? "persistent" : "per_call") + "/" + std::to_string(clients);
            const std::string name = "endpoint/" + suffix;
            benchmark::RegisterBenchmark(
                name.c_str(),
                [=](benchmark::State& state) { loadBenchmark(state, clients, persistent); })
                ->Iterations(1)
                ->Repetitions(7)
                ->ReportAggregatesOnly(true)
                ->UseRealTime();
            const std::string what = std::to_string(clients) +
                                     (clients == 1 ? " client" : " clients") +
                                     (persistent ? ", persistent" : ", connection per call");
            const bool gated = clients <= 3;
            compare(s3, "SDK endpoint req/s, " + what, {name, "sdk_rps"},
                    "bare TNonblockingServer req/s", {name, "bare_rps"}, "/s",
                    gated ? Bound{0, 0.95} : Bound{});
            compare(s3, "  p50", {name, "sdk_p50_us"}, "  bare p50", {name, "bare_p50_us"}, "us",
                    gated ? Bound{1.05} : Bound{});
            compare(s3, "  p99", {name, "sdk_p99_us"}, "  bare p99", {name, "bare_p99_us"}, "us");
        }
    }

    const char* s4 = "4 notifications";
    benchmark::RegisterBenchmark("notify/latency", notifyLatency)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("notify/rate", notifyRate)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
    compare(s4, "notify -> target starts (pool thread)", {"notify/latency", "sdk_us"},
            "bare server, target run inline", {"notify/latency", "bare_us"}, "us");
    compare(s4, "sustained notifications, 3 connections", {"notify/rate", "sdk_per_s"},
            "bare server, target run inline", {"notify/rate", "bare_per_s"}, "/s");
    compare(s4, "threads alive at the peak (added)", {"notify/rate", "sdk_peak_threads"},
            "bare server (3 workers busy)", {"notify/rate", "bare_peak_threads"}, "");
    return true;
}();

}  // namespace

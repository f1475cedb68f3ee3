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

namespace {

using namespace bench;

constexpr double kLoadSeconds = 0.25;

struct Load {
    double rps = 0;
    double p50 = 0;
    double p99 = 0;
    bool failed = false;
};

// `clients` threads send requests for kLoadSeconds, each waiting for its reply before the next,
// on one connection each (persistent) or on a connection per request.
Load runLoad(uint16_t port, int clients, bool persistent) {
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
                std::chrono::steady_clock::now() + std::chrono::duration<double>(kLoadSeconds);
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
    std::vector<float> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    Load load;
    load.failed = failed || all.empty();
    if (load.failed) return load;
    std::sort(all.begin(), all.end());
    load.rps = all.size() / elapsed;
    load.p50 = all[all.size() / 2];
    load.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return load;
}

void loadBenchmark(benchmark::State& state, uint16_t port, int clients, bool persistent) {
    for (auto _ : state) {
        const Load load = runLoad(port, clients, persistent);
        if (load.failed) {
            state.SkipWithError("a request failed");
            return;
        }
        state.counters["rps"] = load.rps;
        state.counters["p50_us"] = load.p50;
        state.counters["p99_us"] = load.p99;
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

// From the start of the notify call to the target's operation starting.
void notifyLatency(benchmark::State& state, uint16_t port) {
    const std::string frame = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
    const int fd = connectTo(loopback(port));
    std::string reply;
    for (auto _ : state) {
        const uint64_t before = target().arrivals.load();
        const int64_t started = nowNs();
        if (!writeAll(fd, frame) || !readFrame(fd, reply) || !awaitArrivals(before + 1)) {
            state.SkipWithError("notification lost");
            break;
        }
        state.SetIterationTime((target().lastArrivalNs.load() - started) / 1e9);
    }
    ::close(fd);
}

// Three connections send notifications back to back; the rate counts until the last target
// operation has started. Threads are sampled all along.
void notifyRate(benchmark::State& state, uint16_t port) {
    constexpr int kClients = 3;
    constexpr int kEach = 2000;
    const std::string frame = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
    for (auto _ : state) {
        state.PauseTiming();
        // Detached threads of an earlier round may still be ending.
        static const int idle = threadCount();
        for (int i = 0; i < 200 && threadCount() > idle; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int base = threadCount();
        state.ResumeTiming();
        std::atomic<bool> sampling{true};
        std::atomic<int> peak{base};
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
        if (failed || !arrived) {
            state.SkipWithError("notifications lost");
            return;
        }
        state.counters["per_s"] = kClients * kEach / ((ended - started) / 1e9);
        // Added to those before, less the sampler and the three clients.
        state.counters["peak_threads"] = std::max(0, peak.load() - base - 1 - kClients);
    }
}

const bool registered = [] {
    const int levels[] = {1, 3, 8, 64};
    const char* s3 = "3 inbound endpoint: requests/s and latency";
    for (bool persistent : {true, false}) {
        for (int clients : levels) {
            const std::string suffix =
                std::string(persistent ? "persistent" : "per_call") + "/" + std::to_string(clients);
            for (bool sdk : {true, false}) {
                const uint16_t port = sdk ? kSdkEndpointPort : kBareEndpointPort;
                benchmark::RegisterBenchmark(
                    ("endpoint/" + std::string(sdk ? "sdk/" : "bare/") + suffix).c_str(),
                    [=](benchmark::State& state) {
                        loadBenchmark(state, port, clients, persistent);
                    })
                    ->Iterations(1)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true)
                    ->UseRealTime();
            }
            const std::string sdkName = "endpoint/sdk/" + suffix;
            const std::string bareName = "endpoint/bare/" + suffix;
            const std::string what = std::to_string(clients) +
                                     (clients == 1 ? " client" : " clients") +
                                     (persistent ? ", persistent" : ", connection per call");
            const bool gated = clients <= 3;
            compare(s3, "SDK endpoint req/s, " + what, {sdkName, "rps"},
                    "bare TNonblockingServer req/s", {bareName, "rps"}, "/s",
                    gated ? Bound{0, 0.95} : Bound{});
            compare(s3, "  p50", {sdkName, "p50_us"}, "  bare p50", {bareName, "p50_us"}, "us",
                    gated ? Bound{1.05} : Bound{});
            compare(s3, "  p99", {sdkName, "p99_us"}, "  bare p99", {bareName, "p99_us"}, "us");
        }
    }

    const char* s4 = "4 notifications";
    for (bool sdk : {true, false}) {
        const uint16_t port = sdk ? kSdkEndpointPort : kBareEndpointPort;
        const std::string who = sdk ? "sdk" : "bare";
        benchmark::RegisterBenchmark(("notify/latency/" + who).c_str(),
                                     [=](benchmark::State& state) { notifyLatency(state, port); })
            ->Repetitions(7)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.1)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("notify/rate/" + who).c_str(),
                                     [=](benchmark::State& state) { notifyRate(state, port); })
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->UseRealTime();
    }
    compare(s4, "notify -> target starts (own thread)", {"notify/latency/sdk"},
            "bare server, target run inline", {"notify/latency/bare"}, "us");
    compare(s4, "sustained notifications, 3 connections", {"notify/rate/sdk", "per_s"},
            "bare server, target run inline", {"notify/rate/bare", "per_s"}, "/s");
    compare(s4, "threads alive at the peak (added)", {"notify/rate/sdk", "peak_threads"},
            "bare server (3 workers busy)", {"notify/rate/bare", "peak_threads"}, "");
    return true;
}();

}  // namespace

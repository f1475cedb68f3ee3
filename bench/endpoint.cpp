// (3) The inbound endpoint under load and (4) notifications, each against a bare Thrift
// non-blocking server with the same configuration on the same machine at the same time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/Environment.h"
#include "bench/support/Frames.h"
#include "bench/support/Instructions.h"
#include "bench/support/Report.h"
#include "tests/support/ProcessStats.h"

namespace {

using namespace bench;
using testing_support::threadCount;

// Per side and repetition.
constexpr double kLoadSeconds = 0.3;

// Throughput and latency percentiles (in microseconds) of one endpoint over all its slices. When
// failed is set, summary has left the other fields at zero, so they must not be read as
// measurements.
struct Load {
    double rps = 0;
    double p50 = 0;
    double p99 = 0;
    bool failed = false;
};

// One slice of load: the latencies of every request and the time the slice took.
struct Slice {
    // In microseconds, joined thread by thread, so the order says nothing about when a request
    // ran.
    std::vector<float> latencies;
    // The measured time, not the requested one; it runs past the request because the last replies
    // are still awaited after the deadline.
    double seconds = 0;
    bool failed = false;
};

// `clients` threads send requests for `seconds`, each waiting for its reply before the next,
// on one connection each (persistent) or on a connection per request.
Slice runSlice(uint16_t port, int clients, bool persistent, double seconds) {
    const std::string frame = requestFrame(kSmallRequest);
    const sockaddr_in peer = loopback(port);
    // Holds the clients back until every thread has been created, so that the early ones don't
    // start sending alone.
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    // One vector per client: each thread writes only to its own element and the outer vector keeps
    // its size, so no lock is needed while the load runs.
    std::vector<std::vector<float>> latencies(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // c is captured by value because the loop goes on changing it; the rest may be captured by
        // reference since all threads are joined before the function returns.
        threads.emplace_back([&, c] {
            std::vector<float>& mine = latencies[c];
            // Keeps push_back from reallocating inside the timed loop, as long as a client makes
            // no more than this many requests.
            mine.reserve(100000);
            std::string reply;
            int fd = persistent ? connectTo(peer) : -1;
            // The flag is shared, so one failed connection makes every client leave its loop and
            // voids the slice.
            if (persistent && fd < 0) failed = true;
            while (!go) std::this_thread::yield();
            // Taken after the gate opens, so that a client's own connecting and waiting don't
            // shorten its sending time.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!failed) {
                const auto started = std::chrono::steady_clock::now();
                // The deadline is checked only between requests: one that began in time is
                // completed and counted, even if its reply comes later.
                if (started >= deadline) break;
                bool ok;
                if (persistent) {
                    ok = writeAll(fd, frame) && readFrame(fd, reply);
                } else {
                    // The clock runs around the whole call, so in this mode a latency includes
                    // everything the call does besides exchanging the frames.
                    ok = rawCall(peer, frame, reply);
                }
                if (!ok) {
                    // The failed request leaves no latency behind, and the other clients stop at
                    // their next check of the flag.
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
    // Read before the gate opens, so no request can fall outside the measured time.
    const auto started = std::chrono::steady_clock::now();
    go = true;
    for (auto& thread : threads) thread.join();
    // After the joins, so it covers the last reply of the slowest client; dividing by the nominal
    // duration instead would overstate the rate.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Slice slice;
    slice.seconds = elapsed;
    for (const auto& mine : latencies)
        slice.latencies.insert(slice.latencies.end(), mine.begin(), mine.end());
    // A slice in which no request completed counts as failed too, so a side can't pass with
    // nothing measured.
    slice.failed = failed || slice.latencies.empty();
    return slice;
}

// Turns the pooled latencies of one side into its figures. It sorts the caller's vector in place,
// so any order in it is lost.
Load summary(std::vector<float>& all, double seconds, bool failed) {
    Load load;
    // Leaves before the indexing and the division below, which need at least one sample.
    load.failed = failed || all.empty();
    if (load.failed) return load;
    std::sort(all.begin(), all.end());
    load.rps = all.size() / seconds;
    load.p50 = all[all.size() / 2];
    // With 1,000 samples this is index 990, which leaves nine larger ones; with a single sample it
    // is index 0. The min keeps the index within the vector.
    load.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return load;
}

// The endpoints compared, by the prefix of their counters.
struct Side {
    // Used to build the counter names ("sdk_rps") and the instruction keys ("endpoint/sdk"). The
    // compare calls spell these out as literals, so a renamed side must be renamed there as well.
    const char* name;
    uint16_t port;
};
// The order matters: countNotifications takes the first two entries by position, and they must
// stay the SDK and the bare server.
constexpr Side kSides[] = {
    {"sdk", kSdkEndpointPort}, {"bare", kBareEndpointPort}, {"lines", kBareLinesEndpointPort}};
constexpr int kSideCount = sizeof kSides / sizeof kSides[0];

// The endpoints in short slices, turn about (each round starting with another), so that all
// meet the same machine whatever its drift; each side's figures come from all of its slices.
void loadBenchmark(benchmark::State& state, int clients, bool persistent) {
    // Twice the number of sides, so each side opens two rounds. A slice lasts 0.3 / 6 = 0.05 s,
    // and the six slices of a side add up to kLoadSeconds.
    constexpr int kRounds = 6;
    for (auto _ : state) {
        std::vector<float> latencies[kSideCount];
        double seconds[kSideCount] = {};
        bool failed = false;
        for (int round = 0; round < kRounds && !failed; ++round) {
            for (int turn = 0; turn < kSideCount && !failed; ++turn) {
                // Rotates the starting side: round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round
                // 2 runs 2, 0, 1.
                const int side = (round + turn) % kSideCount;
                Slice slice =
                    runSlice(kSides[side].port, clients, persistent, kLoadSeconds / kRounds);
                // Ends both loops through their conditions. The flag then reaches the summary of
                // every side, so a failure at one endpoint discards the whole comparison.
                failed = slice.failed;
                latencies[side].insert(latencies[side].end(), slice.latencies.begin(),
                                       slice.latencies.end());
                // Sums the real durations, so that the rate is all requests of the side over the
                // time they really took.
                seconds[side] += slice.seconds;
            }
        }
        Load loads[kSideCount];
        for (int side = 0; side < kSideCount; ++side) {
            loads[side] = summary(latencies[side], seconds[side], failed);
            if (loads[side].failed) {
                state.SkipWithError("a request failed");
                return;
            }
        }
        // A separate loop, entered only once every side has passed, so that counters are never set
        // for just some of the sides.
        for (int side = 0; side < kSideCount; ++side) {
            const std::string name = kSides[side].name;
            state.counters[name + "_rps"] = loads[side].rps;
            state.counters[name + "_p50_us"] = loads[side].p50;
            state.counters[name + "_p99_us"] = loads[side].p99;
        }
    }
}

// One connection per port, kept open across counted operations.
int connection(uint16_t port) {
    // The first use of a port connects and later calls return the same descriptor, which callers
    // must not close. The map has no lock, so calls must not overlap.
    static std::map<uint16_t, int> open;
    auto found = open.find(port);
    if (found == open.end()) found = open.emplace(port, connectTo(loopback(port))).first;
    return found->second;
}

// The counts of one request on an open connection to each endpoint.
void countRequests(const char* section) {
    for (const Side& side : kSides) {
        // Copied so that the lambda holds the number itself and not a reference to the loop
        // variable.
        const uint16_t port = side.port;
        countInstructions(section, std::string("endpoint/") + side.name, [port] {
            // Built on the first run only, so later runs don't include the cost of building it.
            // The three sides share this one lambda body and therefore the same frame.
            static const std::string frame = requestFrame(kSmallRequest);
            std::string reply;
            const int fd = connection(port);
            return fd >= 0 && writeAll(fd, frame) && readFrame(fd, reply);
        });
    }
    // The three comparisons split the difference: the first gives the SDK's whole cost over the
    // bare server, the second what remains once the bare server writes the lines too, and the
    // third the cost of the lines alone.
    compare(section, "SDK endpoint, one request", {kInstructions, "endpoint/sdk"},
            "bare TNonblockingServer", {kInstructions, "endpoint/bare"}, "Ir");
    compare(section, "SDK endpoint, one request", {kInstructions, "endpoint/sdk"},
            "bare server writing the two lines", {kInstructions, "endpoint/lines"}, "Ir");
    compare(section, "bare server writing the two lines", {kInstructions, "endpoint/lines"},
            "bare TNonblockingServer", {kInstructions, "endpoint/bare"}, "Ir");
}

// Waits until the target has seen `count` notifications in all; false after 10 s.
bool awaitArrivals(uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The counter is a running total over all endpoints and is never reset here, so callers pass a
    // reading taken before sending plus the number they expect.
    while (target().arrivals.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// From the start of the notify call to the target's operation starting; nanoseconds, or -1.
int64_t notifyOnce(int fd, const std::string& frame) {
    std::string reply;
    // Must be read before the frame is written. Afterwards the arrival could already be included,
    // and the wait would be for one that never comes.
    const uint64_t before = target().arrivals.load();
    const int64_t started = nowNs();
    // The reply is read as well, which leaves the connection ready for the next notification.
    if (!writeAll(fd, frame) || !readFrame(fd, reply) || !awaitArrivals(before + 1)) return -1;
    // Uses the time recorded at the target, so reading the reply and polling for the arrival don't
    // add to the latency.
    return target().lastArrivalNs.load() - started;
}

// The SDK endpoint and the bare server in turn, one notification each per iteration.
void notifyLatency(benchmark::State& state) {
    const std::string frame = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
    const int sdk = connectTo(loopback(kSdkEndpointPort));
    const int bare = connectTo(loopback(kBareEndpointPort));
    double sdkNs = 0, bareNs = 0;
    for (auto _ : state) {
        // The first notification has arrived before the second is sent, so each arrival can be
        // assigned to its sender by the count alone.
        const int64_t a = notifyOnce(sdk, frame);
        const int64_t b = notifyOnce(bare, frame);
        if (a < 0 || b < 0) {
            state.SkipWithError("notification lost");
            // Leaves the loop rather than the function, so that both connections are still closed.
            break;
        }
        sdkNs += a;
        bareNs += b;
    }
    ::close(sdk);
    ::close(bare);
    // From a sum in nanoseconds to the mean in microseconds: 250,000 ns over 10 iterations gives
    // 25.
    state.counters["sdk_us"] = sdkNs / 1000 / state.iterations();
    state.counters["bare_us"] = bareNs / 1000 / state.iterations();
}

// The counts of one notification, from the call until the target has run and the SDK's
// notification thread has ended.
void countNotifications(const char* section) {
    for (const Side& side : {kSides[0], kSides[1]}) {
        const uint16_t port = side.port;
        // Each closure below holds its own copy of what it captures; through the shared pointers,
        // settle sees the values that prepare has stored.
        auto arrivals = std::make_shared<uint64_t>();
        auto threads = std::make_shared<size_t>();
        Counted counted;
        counted.prepare = [=] {
            *arrivals = target().arrivals.load();
            *threads = threadCount();
            // Opens the connection here, so that the operation finds it ready and doesn't include
            // connecting.
            return connection(port) >= 0;
        };
        counted.operation = [port] {
            static const std::string frame = notifyFrame(3, "{\"path\":\"/userdata/a.txt\"}");
            std::string reply;
            return writeAll(connection(port), frame) && readFrame(connection(port), reply);
        };
        counted.settle = [=] {
            // Arrival comes first: until the target has started, the thread count may not have
            // risen yet, and the wait below could end too early.
            if (!awaitArrivals(*arrivals + 1)) return false;
            // Up to 2000 * 5 ms = 10 s for the thread count to fall back to the level prepare saw.
            for (int i = 0; i < 2000 && threadCount() > *threads; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;
        };
        countInstructions(section, std::string("notify/") + side.name, std::move(counted));
    }
    compare(section, "one notification, target run on its thread", {kInstructions, "notify/sdk"},
            "bare server, target run inline", {kInstructions, "notify/bare"}, "Ir");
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
    // Waits for up to a second. The level to return to is the one seen at the very first flood,
    // since idle is static.
    for (int i = 0; i < 200 && threadCount() > idle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read again after the wait, so that threads still left over count towards the base and not
    // towards this flood's peak.
    const size_t base = threadCount();
    std::atomic<bool> sampling{true};
    std::atomic<size_t> peak{base};
    std::thread sampler([&] {
        while (sampling) {
            // The sampler is the only writer of peak, so a separate load and store lose no update.
            // A rise that comes and goes between two samples isn't seen.
            peak = std::max(peak.load(), threadCount());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Read before any client starts, for the same reason as in notifyOnce.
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
    // All 3 * 1500 = 4500 must arrive. The sampler keeps running meanwhile, so threads started
    // after the last reply are still seen.
    const bool arrived = awaitArrivals(before + kClients * kEach);
    const int64_t ended = target().lastArrivalNs.load();
    sampling = false;
    sampler.join();
    Flood result;
    result.failed = failed || !arrived;
    // Over the time to the last target start, not to the last reply: 4500 notifications in 0.9 s
    // give 5000 per second. The caller discards the figure when failed is set.
    result.perSecond = kClients * kEach / ((ended - started) / 1e9);
    // Added to those before, less the sampler and the clients.
    result.peakThreads = std::max(0, static_cast<int>(peak.load() - base) - 1 - kClients);
    return result;
}

void notifyRate(benchmark::State& state) {
    static int round = 0;
    for (auto _ : state) {
        Flood sdk, bare;
        // The static counter survives from one repetition to the next, and each has a single
        // iteration, so the side that goes first alternates between repetitions.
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

// Initialising this constant registers everything before main runs, so the benchmarks and counted
// operations are known by the time main starts either mode.
const bool registered = [] {
    const int levels[] = {1, 3, 8, 64};
    const char* s3 = "3 inbound endpoint: requests/s and latency";
    for (bool persistent : {true, false}) {
        for (int clients : levels) {
            const std::string suffix =
                std::string(persistent ? "persistent" : "per_call") + "/" + std::to_string(clients);
            // The same string registers the benchmark and keys its rows; main records results
            // under the benchmark's function name, so the two must match exactly.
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
            // With 1 or 3 clients the throughput and p50 rows carry a bound; with 8 or 64 they get
            // an empty one.
            const bool gated = clients <= 3;
            compare(s3, "SDK endpoint req/s, " + what, {name, "sdk_rps"},
                    "bare TNonblockingServer req/s", {name, "bare_rps"}, "/s",
                    gated ? Bound{0, 0.95} : Bound{});
            compare(s3, "  p50", {name, "sdk_p50_us"}, "  bare p50", {name, "bare_p50_us"}, "us",
                    gated ? Bound{1.05} : Bound{});
            compare(s3, "  p99", {name, "sdk_p99_us"}, "  bare p99", {name, "bare_p99_us"}, "us");
            compare(s3, "  SDK req/s beside the lines' cost", {name, "sdk_rps"},
                    "  bare server writing the two lines", {name, "lines_rps"}, "/s",
                    Bound{0, 0.98});
        }
    }
    countRequests(s3);

    const char* s4 = "4 notifications";
    // Runs many iterations within the minimum time and reports means over them, unlike the rate
    // below, where one iteration is already a full flood for each side.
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
    countNotifications(s4);
    return true;
}();

}  // namespace

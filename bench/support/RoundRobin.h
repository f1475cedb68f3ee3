#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Runs every variant once per iteration, in turn, timing each on its own: all of them meet the
// same machine, whatever its drift. Counters: <name>_us, the mean per call of the repetition.
struct Variant {
    const char* name;
    std::function<bool()> call;
};
inline void roundRobin(benchmark::State& state, const std::vector<Variant>& variants) {
    std::vector<double> total(variants.size(), 0);
    for (auto _ : state) {
        for (size_t v = 0; v < variants.size(); ++v) {
            const auto started = std::chrono::steady_clock::now();
            const bool ok = variants[v].call();
            total[v] += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                                  started)
                            .count();
            if (!ok) {
                state.SkipWithError(variants[v].name);
                return;
            }
        }
    }
    for (size_t v = 0; v < variants.size(); ++v)
        state.counters[std::string(variants[v].name) + "_us"] = total[v] / state.iterations();
}

}  // namespace bench

// Cost of one DataTransfer::saveData by the size of the store. Every save rewrites the whole
// file, so it grows with the number of keys. Run inside the sandbox (it writes /etc/plugin_config):
//   sim/sandbox/qlrouter-sandbox build/bench/qlrouter_store_cost
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

double medianSaveMicros(int keys, int samples) {
    {
        std::ofstream store(router::kStorePath, std::ios::trunc);
        for (int i = 0; i < keys; ++i) store << "keyk" << i << " = \"value " << i << "\";\n";
    }
    std::vector<double> micros;
    for (int s = 0; s < samples; ++s) {
        // A new value each time, so the cache never suppresses the write.
        const std::string value = std::to_string(keys) + " sample " + std::to_string(s);
        const auto started = std::chrono::steady_clock::now();
        if (router::DataTransfer::saveData("k" + std::to_string(s % keys), value) != 0) return -1;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

}  // namespace

int main() {
    struct {
        int keys;
        int samples;
    } sizes[] = {{10, 201}, {1000, 51}, {10000, 11}};
    double base = 0;
    std::printf("%8s %14s %10s\n", "keys", "median us", "ratio");
    for (const auto& size : sizes) {
        const double median = medianSaveMicros(size.keys, size.samples);
        if (median < 0) {
            std::printf("saveData failed at %d keys\n", size.keys);
            return 1;
        }
        if (base == 0) base = median;
        std::printf("%8d %14.1f %10.1f\n", size.keys, median, median / base);
    }
    return 0;
}

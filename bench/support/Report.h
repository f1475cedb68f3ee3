#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>

// The one table of a bench run: every figure beside a baseline measured in the same run, with
// figure / baseline as the ratio. Figures come from benchmarks (the median over repetitions of
// real time per iteration, or of a counter) or are measured directly.
namespace bench {

// What a row reads from a benchmark: its time per iteration, or one of its counters.
struct Source {
    Source(std::string benchmark, std::string counter = std::string())
        : benchmark(std::move(benchmark)), counter(std::move(counter)) {}
    std::string benchmark;
    std::string counter;  // empty: real time per iteration, in microseconds
};

struct Bound {
    double maxRatio = 0;  // 0: none
    double minRatio = 0;  // 0: none
};

// Rows, grouped by `section` ("1 outbound call", ...; printed in the order of the names).
void compare(const std::string& section, const std::string& figure, Source figureSource,
             const std::string& baseline, Source baselineSource, const std::string& unit,
             Bound bound = {});
void measured(const std::string& section, const std::string& figure, double value,
              const std::string& baseline, double baselineValue, const std::string& unit,
              Bound bound = {});
// A line under a section's table.
void note(const std::string& section, const std::string& text);

// One benchmark's median: microseconds per iteration and its counters.
void record(const std::string& benchmark, double microseconds,
            const std::map<std::string, double>& counters);

void printTable(FILE* out);
bool writeJson(const std::string& path);

}  // namespace bench

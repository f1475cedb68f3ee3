// `make bench`: the whole comparison in one process inside the sandbox. Library diagnostics go
// to /dev/null (as a plug-in's standard output would go to a log), progress to standard error,
// the table to standard output, and every row and median to the JSON file given by --out.
// After the timed benchmarks the program runs itself once more under callgrind to count the
// instructions of single operations (bench/support/Instructions.h).
//   qlrouter_bench [--out=PATH] [--skip-footprint] [--skip-instructions] [Google Benchmark
//   flags...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/footprint.h"
#include "bench/support/Environment.h"
#include "bench/support/Instructions.h"
#include "bench/support/Report.h"

namespace {

// Progress on standard error, and the medians (or the single run) into the table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool repeated = run.repetitions > 1;
            if (repeated && (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median"))
                continue;
            std::map<std::string, double> counters;
            for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
            const double micros =
                run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            bench::record(run.run_name.function_name, micros, counters);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    bool footprint = true;
    bool instructions = true;
    bool counting = false;
    // Repetitions of different benchmarks interleaved, so that drift of the machine spreads
    // over figures and baselines alike.
    std::vector<char*> args{argv[0],
                            const_cast<char*>("--benchmark_enable_random_interleaving=true"),
                            const_cast<char*>("--benchmark_color=false")};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--out=", 6) == 0) {
            out = argv[i] + 6;
        } else if (std::strcmp(argv[i], "--skip-footprint") == 0) {
            footprint = false;
        } else if (std::strcmp(argv[i], "--skip-instructions") == 0) {
            instructions = false;
        } else if (std::strcmp(argv[i], bench::kCountingFlag) == 0) {
            counting = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (!std::getenv("QLROUTER_SANDBOX")) {
        std::cerr << "qlrouter_bench: run me inside sim/sandbox/qlrouter-sandbox" << std::endl;
        return 2;
    }
    const int table = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);

    if (counting) {
        bench::startRouter();
        bench::startEndpoints();
        const bool counted = bench::runCounted();
        bench::stopEndpoints();
        bench::stopRouter();
        return counted ? 0 : 1;
    }

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    bench::startRouter();
    if (footprint) {
        std::cerr << "footprint: two plug-in processes, 100,000 requests each" << std::endl;
        bench::runFootprint(QLROUTER_BENCH_PLUGIN, QLROUTER_BENCH_BARE, QLROUTER_LIBRARY);
    }
    bench::startEndpoints();
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    bench::stopEndpoints();
    bench::stopRouter();
    if (instructions) {
        bench::measureInstructions(std::filesystem::read_symlink("/proc/self/exe"));
    }

    FILE* tableOut = ::fdopen(table, "w");
    bench::printTable(tableOut);
    if (!out.empty()) {
        if (!bench::writeJson(out)) {
            std::fprintf(tableOut, "cannot write %s\n", out.c_str());
            return 1;
        }
        std::fprintf(tableOut, "written to %s\n", out.c_str());
    }
    std::fclose(tableOut);
    benchmark::Shutdown();
    return 0;
}

/*
 * Counts instructions with two processes working together. The timed process starts the bench
 * program again under callgrind; that child runs each registered operation and has callgrind write
 * one dump per count, tagged with the operation's name. The parent then reads the dumps, takes
 * medians and records them as counters of one benchmark. The name is the only link between the
 * two, so both processes must register the same operations before they start. Medians have to be
 * recorded before the report is printed, since rows look them up then.
 */
#include "bench/support/Instructions.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/Report.h"

extern char** environ;

namespace bench {

namespace {

// Uncounted runs first (lazy binding, first allocations, caches), then the counted ones.
constexpr int kWarmUps = 2;
// With the warm-ups each operation runs seven times and leaves five dumps; an odd number gives the
// median a true middle value.
constexpr int kCounts = 5;
// Before a count starts and before it is dumped, time for the other threads to finish what the
// last step gave them (a server closing a connection, a thread ending), so that no count takes
// a share of another's.
constexpr auto kQuiet = std::chrono::milliseconds(30);

// `section` only decides where the explanatory note goes; `name` tags the dumps and becomes the
// counter's key.
struct Registered {
    std::string section;
    std::string name;
    Counted counted;
};

// Built on first use, so registering from a static initializer elsewhere works whatever the order
// of initialization.
std::vector<Registered>& registered() {
    static std::vector<Registered> instance;
    return instance;
}

// The name and the total of one callgrind dump file; an empty name for other dumps.
std::pair<std::string, double> readDump(const std::filesystem::path& path) {
    const std::string trigger = "desc: Trigger: Client Request: ";
    std::ifstream in(path);
    std::string line, name;
    double total = 0;
    while (std::getline(in, line)) {
        if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
        // The number starts after the nine characters of "summary: ", and atof stops at the first
        // thing that is not part of it.
        if (line.rfind("summary: ", 0) == 0) total = std::atof(line.c_str() + 9);
    }
    return {name, total};
}

// Needs at least one value. Five values give the third smallest; an even number gives the upper of
// the two in the middle.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns the child's exit code, or -1 when it could not be started or was ended by a signal.
int runUnderCallgrind(const std::string& program, const std::filesystem::path& directory) {
    const std::vector<std::string> command = {
        "valgrind",
        "--tool=callgrind",
        "--fair-sched=yes",
        "--dump-instr=no",
        "--dump-line=no",
        "--callgrind-out-file=" + (directory / "callgrind.out").string(),
        "--log-file=" + (directory / "valgrind.log").string(),
        program,
        kCountingFlag};
    std::vector<char*> argv;
    // argv points into the strings of `command`, which must therefore stay alive and unchanged
    // until the spawn.
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Names must be unique across sections: counts are gathered by name alone, so two operations
// sharing one would share a median.
void countInstructions(const std::string& section, const std::string& name, Counted counted) {
    registered().push_back({section, name, std::move(counted)});
}

bool runCounted() {
    // This thread counts only its operations; the others count all along.
    CALLGRIND_TOGGLE_COLLECT;
    for (auto& [section, name, counted] : registered()) {
        for (int i = 0; i < kWarmUps + kCounts; ++i) {
            if (!counted.prepare()) return false;
            std::this_thread::sleep_for(kQuiet);
            // Drops what the other threads counted during the preparation and the pause, so the
            // count starts from zero.
            CALLGRIND_ZERO_STATS;
            CALLGRIND_TOGGLE_COLLECT;
            const bool done = counted.operation();
            CALLGRIND_TOGGLE_COLLECT;
            // settle() runs only after a successful operation, and collection on this thread is
            // already off by then.
            if (!done || !counted.settle()) {
                std::cerr << "counting " << name << ": the operation failed" << std::endl;
                return false;
            }
            std::this_thread::sleep_for(kQuiet);
            // Dumped after settling and the pause, so work the operation left to other threads is
            // in the count. Warm-up runs are not dumped; the next zeroing discards them.
            if (i >= kWarmUps) CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
    }
    return true;
}

void measureInstructions(const std::string& program) {
    namespace fs = std::filesystem;
    const fs::path directory = fs::temp_directory_path() / "qlrouter-bench-callgrind";
    // Dumps left by an earlier run would otherwise mix into the medians.
    fs::remove_all(directory);
    fs::create_directories(directory);
    std::cerr << "instructions: " << registered().size() << " operations under callgrind"
              << std::endl;
    const int status = runUnderCallgrind(program, directory);
    std::map<std::string, std::vector<double>> counts;
    // The valgrind log lies here too; it has no trigger line, so its name comes back empty and it
    // is skipped.
    for (const auto& entry : fs::directory_iterator(directory)) {
        const auto [name, total] = readDump(entry.path());
        if (!name.empty()) counts[name].push_back(total);
    }
    std::map<std::string, double> medians;
    for (const auto& [name, values] : counts) medians[name] = median(values);
    // There is no time to record, hence NAN. This also runs after a failure, and an operation
    // without dumps then shows as "n/a" in its row.
    record(kInstructions, NAN, medians);
    const std::string said =
        status == 0 ? "Ir: instructions of one operation under callgrind, median of " +
                          std::to_string(kCounts) + " counts, every thread of the process"
                    : "Ir: the callgrind run failed (status " + std::to_string(status) + "), see " +
                          (directory / "valgrind.log").string();
    std::vector<std::string> sections;
    for (const Registered& each : registered()) {
        if (std::find(sections.begin(), sections.end(), each.section) != sections.end()) continue;
        sections.push_back(each.section);
        note(each.section, said);
    }
    // After a failure the directory stays, because the note sends the reader to the log in it.
    if (status == 0) fs::remove_all(directory);
}

}  // namespace bench

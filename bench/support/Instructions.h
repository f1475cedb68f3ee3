#pragma once

#include <functional>
#include <string>
#include <utility>

// Instruction counts of single operations, from a second run of the bench program under
// callgrind after the timed benchmarks: the same operations as the timed figures, counted one
// at a time, so that a change of a few percent shows through a noisy machine.
namespace bench {

// The benchmark name the counts are recorded under; each operation's median count is its
// counter, so a row reads Source{kInstructions, name}.
constexpr const char* kInstructions = "instructions";

// Counts `operation` under `name`, for rows of `section`. `prepare` runs before it and `settle`
// after it, both uncounted on the calling thread (a setup, a wait for other threads); work of the
// other threads of the process (the router's services, the endpoints) counts from the start of the
// operation until `settle` returns. Each returns false on failure.
struct Counted {
    std::function<bool()> prepare = [] { return true; };
    std::function<bool()> operation;
    std::function<bool()> settle = [] { return true; };
};
void countInstructions(const std::string& section, const std::string& name, Counted counted);
// The same for an operation that needs neither.
inline void countInstructions(const std::string& section, const std::string& name,
                              std::function<bool()> operation) {
    Counted counted;
    counted.operation = std::move(operation);
    countInstructions(section, name, std::move(counted));
}

// The flag that makes the bench program the counting run.
constexpr const char* kCountingFlag = "--count-instructions";
// In the counting run, under callgrind: every registered operation, warmed up, then counted
// several times, each count dumped under its name. False when one failed.
bool runCounted();
// From the timed run: runs `program` with kCountingFlag under callgrind, records the median of
// each operation's counts, and says under each section with counts what they are.
void measureInstructions(const std::string& program);

}  // namespace bench

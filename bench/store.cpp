// (5) The key/value store by the number of keys. Every save rewrites the whole file, and reading
// the file costs libconfig's parse of all of it, so both grow with the store.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "bench/support/Instructions.h"
#include "bench/support/Report.h"

namespace {

using namespace bench;

// keyk0 .. keyk<keys-2> and keyfile, the last never saved through the cache.
std::string storeText(int keys) {
    // The loop stops one short to leave room for keyfile: 10 keys are keyk0 to keyk8 and keyfile.
    // The "key" prefix appears only in the file; callers of DataTransfer say "k0" or "file".
    std::string text;
    for (int i = 0; i + 1 < keys; ++i)
        text += "keyk" + std::to_string(i) + " = \"value " + std::to_string(i) + "\";\n";
    return text + "keyfile = \"from the file\";\n";
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on.
void fillStore(int keys) { std::ofstream(router::kStorePath, std::ios::trunc) << storeText(keys); }

// One save of a value never saved before (across repetitions too), so the cache never spares
// the write.
bool saveOnce(int keys) {
    // Shared by all store sizes and never reset, so each value is new. The key comes from the
    // count before the increment: with 10 keys the first call saves "sample 1" to k0 and the tenth
    // saves "sample 10" to k0 again. `keys` must be at least 2, or the remainder divides by zero.
    static int sample = 0;
    const std::string key = "k" + std::to_string(sample % (keys - 1));
    return router::DataTransfer::saveData(key, "sample " + std::to_string(++sample)) == 0;
}

// Depends on "file" never being saved through DataTransfer here, which keeps it out of the cache.
// Checking the text as well as the status shows that the value came from storeText.
bool getFromFileOnce() {
    std::string value;
    return router::DataTransfer::getData("file", value) == 0 && value == "from the file";
}

// The floor of a durable replace: the same bytes to a new file, flushed, renamed over the old.
bool floorWriteOnce(const std::string& text) {
    // The temporary file sits in the same directory as its target, so the rename stays within one
    // file system and replaces the old file in one step.
    const std::string path = std::string(router::kStoreDirectory) + "bench_floor";
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The order matters: the bytes are written and flushed before the rename gives them the final
    // name. The chain stops at the first failure, and a short write counts as one.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != (ssize_t)text.size() ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()))
        return false;
    // The new name is an entry in the directory, so the directory has to be flushed as well for
    // the rename to be durable.
    const int directory = ::open(router::kStoreDirectory, O_RDONLY | O_DIRECTORY);
    ::fsync(directory);
    ::close(directory);
    return true;
}

// The floor of a read: the whole file into `text`, sized for it.
bool floorReadOnce(std::string& text) {
    const int fd = ::open(router::kStorePath, O_RDONLY | O_CLOEXEC);
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    return got > 0;
}

// The store is filled once per run, outside the timed loop. The saves then replace existing keys,
// so the number of keys stays the same while the loop runs.
void save(benchmark::State& state, int keys) {
    fillStore(keys);
    for (auto _ : state) {
        if (!saveOnce(keys)) {
            state.SkipWithError("saveData failed");
            return;
        }
    }
}

void getCached(benchmark::State& state, int keys) {
    fillStore(keys);
    // This save puts k0 into the cache, so that the reads in the loop are hits and do not depend
    // on the file's size.
    router::DataTransfer::saveData("k0", "cached " + std::to_string(keys));
    std::string value;
    for (auto _ : state) {
        if (router::DataTransfer::getData("k0", value) != 0) state.SkipWithError("getData failed");
    }
}

void getFromFile(benchmark::State& state, int keys) {
    fillStore(keys);
    for (auto _ : state) {
        if (!getFromFileOnce()) {
            state.SkipWithError("getData failed");
            return;
        }
    }
}

void floorWrite(benchmark::State& state, int keys) {
    const std::string text = storeText(keys);
    for (auto _ : state) {
        if (!floorWriteOnce(text)) {
            state.SkipWithError("write failed");
            return;
        }
    }
}

void floorRead(benchmark::State& state, int keys) {
    fillStore(keys);
    // One byte longer than the file, so a single read can take in the whole text.
    std::string text(storeText(keys).size() + 1, '\0');
    for (auto _ : state) benchmark::DoNotOptimize(floorReadOnce(text));
}

// The counts of a save and a read from the file beside their floors, the store holding `keys`.
void countStore(const char* section, int keys) {
    const std::string n = std::to_string(keys);
    const auto fill = [keys] {
        fillStore(keys);
        return true;
    };
    // Shared pointers let the copied lambdas keep the strings alive after this function returns.
    // They also leave the buffer writable, where a string captured by value would be const inside
    // the lambda.
    const auto text = std::make_shared<std::string>(storeText(keys));
    const auto buffer = std::make_shared<std::string>(text->size() + 1, '\0');
    // The counts that touch the store file come with `fill`, because they need it to hold `keys`
    // keys; the write floor has its bytes in `text` and needs no store.
    countInstructions(section, "store/save/" + n, {fill, [keys] { return saveOnce(keys); }});
    countInstructions(section, "store/floor_write/" + n, [text] { return floorWriteOnce(*text); });
    countInstructions(section, "store/get_file/" + n, {fill, getFromFileOnce});
    countInstructions(section, "store/floor_read/" + n,
                      {fill, [buffer] { return floorReadOnce(*buffer); }});
    compare(section, "saveData, " + n + " keys", {kInstructions, "store/save/" + n},
            "floor: write+fsync+rename same bytes", {kInstructions, "store/floor_write/" + n},
            "Ir");
    compare(section, "getData from the file, " + n + " keys",
            {kInstructions, "store/get_file/" + n}, "floor: read the whole file",
            {kInstructions, "store/floor_read/" + n}, "Ir");
}

// A 10-key store, one of whose values ("keybig") is `bytes` long: libconfig's reading grows with
// the square of a string's length, and every save and uncached read pays for the whole store.
std::string storeWithValue(size_t bytes) {
    // Nine keys from storeText and keybig make the ten.
    std::string text = storeText(9);
    return text + "keybig = \"" + std::string(bytes, 'v') + "\";\n";
}

void readLongValue(benchmark::State& state, size_t bytes) {
    std::ofstream(router::kStorePath, std::ios::trunc) << storeWithValue(bytes);
    std::string value;
    for (auto _ : state) {
        // Reads through getDataFromConfig and not getData, and checks the length, so a truncated
        // value fails the run.
        if (router::DataTransfer::getDataFromConfig("big", value) != 0 || value.size() != bytes) {
            state.SkipWithError("getDataFromConfig failed");
            return;
        }
    }
}

void saveBesideLongValue(benchmark::State& state, size_t bytes) {
    std::ofstream(router::kStorePath, std::ios::trunc) << storeWithValue(bytes);
    // Static, so the count goes on across repetitions and value lengths, and no save repeats an
    // earlier text.
    static int sample = 0;
    for (auto _ : state) {
        if (router::DataTransfer::saveData("k0", "beside " + std::to_string(++sample)) != 0) {
            state.SkipWithError("saveData failed");
            return;
        }
    }
}

const bool valueCurve = [] {
    const char* s5b = "5b key/value store by value length (10 keys)";
    const size_t bound = router::DataTransfer::kValueMaxBytes;
    for (size_t bytes : {size_t{1024}, size_t{4096}, bound, 4 * bound, 16 * bound}) {
        const std::string n = std::to_string(bytes);
        for (auto [kind, fn] : {std::pair{"read_long", readLongValue},
                                std::pair{"save_beside_long", saveBesideLongValue}}) {
            // `fn = fn` makes a copy by name because C++17 does not let a lambda capture a
            // structured binding directly. The copy is needed, as the benchmark runs after the
            // loop.
            auto* b = benchmark::RegisterBenchmark(
                ("store/" + std::string(kind) + "/" + n).c_str(),
                [fn = fn, bytes](benchmark::State& state) { fn(state, bytes); });
            b->ReportAggregatesOnly(true)->UseRealTime();
            // Only the longest value, 16 times the bound, gets a fixed 3 iterations; with a cost
            // that grows with the square of the length, a time-based count would be left to
            // chance.
            if (bytes > 4 * bound) {
                b->Iterations(3)->Repetitions(3);
            } else {
                b->MinTime(0.05)->Repetitions(5);
            }
        }
        const std::string mark = bytes == bound ? " (the bound)" : "";
        compare(s5b, "getData from the file, value of " + n + " B" + mark, {"store/read_long/" + n},
                "value of 1024 B", {"store/read_long/1024"}, "us");
        compare(s5b, "saveData of another key, value of " + n + " B" + mark,
                {"store/save_beside_long/" + n}, "value of 1024 B", {"store/save_beside_long/1024"},
                "us");
    }
    return true;
}();

const bool registered = [] {
    const char* s5 = "5 key/value store by number of keys";
    for (int keys : {10, 100, 1000, 10000}) {
        const std::string n = std::to_string(keys);
        struct {
            const char* kind;
            void (*fn)(benchmark::State&, int);
        } kinds[] = {{"save", save},
                     {"get_cached", getCached},
                     {"get_file", getFromFile},
                     {"floor_write", floorWrite},
                     {"floor_read", floorRead}};
        // `kinds` is a local array, so the lambda below copies the function pointer and the key
        // count instead of referring to them.
        for (const auto& kind : kinds) {
            const bool slow =
                std::string(kind.kind) == "save" || kind.kind == std::string("get_file");
            auto* b = benchmark::RegisterBenchmark(
                ("store/" + std::string(kind.kind) + "/" + n).c_str(),
                [fn = kind.fn, keys](benchmark::State& state) { fn(state, keys); });
            b->ReportAggregatesOnly(true)->UseRealTime();
            // About 2 s a save at 10,000 keys, 20 ms at 1,000.
            if (slow && keys == 10000) {
                b->Iterations(1)->Repetitions(3);
            } else if (slow && keys == 1000) {
                b->Iterations(10)->Repetitions(3);
            } else {
                b->MinTime(0.05)->Repetitions(5);
            }
        }
        const std::string base = keys == 10 ? "" : " (curve)";
        compare(s5, "saveData, " + n + " keys", {"store/save/" + n},
                "floor: write+fsync+rename same bytes", {"store/floor_write/" + n}, "us");
        compare(s5, "getData from the file, " + n + " keys", {"store/get_file/" + n},
                "floor: read the whole file", {"store/floor_read/" + n}, "us");
        compare(s5, "getData cache hit, " + n + " keys", {"store/get_cached/" + n},
                "cache hit at 10 keys", {"store/get_cached/10"}, "us");
        // Instructions are counted for two sizes, 10 and 1,000 keys, enough to show the growth
        // without the slow 10,000-key store.
        if (keys == 10 || keys == 1000) countStore(s5, keys);
        // At 10 keys the growth row would compare the benchmark with itself.
        if (keys != 10) {
            compare(s5, "  saveData growth, " + n + " keys", {"store/save/" + n},
                    "saveData at 10 keys", {"store/save/10"}, "us");
        }
    }
    return true;
}();

}  // namespace

// ConfigUtils on arbitrary file content: reading any key of any file never crashes and gives a
// text; writing a setting into such a file either leaves a file libconfig reads back with that
// value, or leaves the file as it was.
#include <qlrouter/ConfigUtils.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string path() {
    static const std::string file = "/tmp/fuzz_config_utils." + std::to_string(::getpid());
    return file;
}

std::string content() {
    std::ifstream in(path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

// libconfig's scanner loses the text it was building (a string, a token) when a parse error ends
// it: a leak inside libconfig, not this library's, and a few bytes per broken file read.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:strbuf_append\nleak:libconfig_yylex\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's "ParseException" lines would drown the fuzzer's own output (on stderr).
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        out << input;
    }
    ConfigUtils config(path());
    for (const char* key : {"plugin_id", "sdk_token", "name", "control_url", "a", ""}) {
        config.getConfigFromKey(key);
    }
    config.setConfigToFile("fuzz_key", "fuzz value \"quoted\"");
    const std::string after = content();
    if (after != input)
        require(ConfigUtils(path()).getConfigFromKey("fuzz_key") == "fuzz value \"quoted\"");
    std::remove(path().c_str());
    return 0;
}

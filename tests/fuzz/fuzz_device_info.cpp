// Feeds arbitrary bytes to the device-list parser and to the URL codec, checking the contracts
// that hold for every input.
#include <qlrouter/SdkUtils.h>
#include <qlrouter/WebRequest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser's diagnostic lines would drown the fuzzer's own output (on stderr).
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::vector<router::DeviceInfo> devices(2);
    const int32_t code = router::SdkUtils::sParseDeviceInfo(input, devices);
    if (code != 0 && code != 12) std::abort();
    if (code == 12 && !devices.empty()) std::abort();

    // Everything the codec reads ends at the first NUL byte.
    const std::string text(input.c_str());
    const std::string encoded = WebRequest::urlencode(input);
    if (encoded.size() > 3 * text.size()) std::abort();
    if (encoded.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789-._~+%") != std::string::npos) {
        std::abort();
    }
    if (WebRequest::urldecode(encoded) != text) std::abort();

    const std::string decoded = WebRequest::urldecode(input);
    if (decoded.size() > text.size() || std::memchr(decoded.data(), 0, decoded.size()) != nullptr) {
        std::abort();
    }
    return 0;
}

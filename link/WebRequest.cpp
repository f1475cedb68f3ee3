/*
 * Performs blocking HTTP transfers through the libcurl function table that curlApi() returns, and
 * converts text to and from URL encoding. Post and Get each make an easy handle of their own, set
 * its options and hand it to perform(), while appendBody collects the body in the caller's string.
 * Both return the CURLcode as an int, so 0 means that the transfer completed. The URL coding
 * helpers share nothing with the transfers.
 */
#include <curl/curl.h>
#include <qlrouter/WebRequest.h>
#include <qlrouter/detail/Output.h>

#include <cstring>
#include <memory>

#include "link/CurlLibrary.h"

// Seconds that Post allows for connecting; Get takes its timeout as an argument instead.
int WebRequest::sTimeout_ = 10;

WebRequest::~WebRequest() = default;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct EasyRelease {
    // unique_ptr calls this only for a non-null handle, which exists only if curlApi() gave a
    // table, so the pointer is not checked again.
    void operator()(CURL* handle) const { router::detail::curlApi()->easyCleanup(handle); }
};
using EasyPtr = std::unique_ptr<CURL, EasyRelease>;

struct HeadersRelease {
    void operator()(curl_slist* headers) const { router::detail::curlApi()->slistFreeAll(headers); }
};
using HeadersPtr = std::unique_ptr<curl_slist, HeadersRelease>;

// libcurl's write callback; `target` is the response text. Returning anything but the byte
// count makes libcurl abort the transfer with a write error.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* response = static_cast<std::string*>(target);
    if (data == nullptr || response == nullptr) return static_cast<size_t>(-1);
    response->append(data, size * count);
    // libcurl passes elements of one byte, so this is the byte count.
    return count;
}

// A new easy handle, or null when libcurl cannot be loaded or gives none.
CURL* newHandle() {
    const router::detail::CurlApi* api = router::detail::curlApi();
    return api ? api->easyInit() : nullptr;
}

// libcurl reads the argument by the option's type and expects a long for numeric ones, so callers
// pass 1L or a long, not an int.
template <typename Value>
void setopt(CURL* handle, CURLoption option, Value value) {
    router::detail::curlApi()->easySetopt(handle, option, value);
}

int perform(CURL* handle, const std::string& url) {
    const CURLcode result = router::detail::curlApi()->easyPerform(handle);
    // An HTTP error status such as 404 still counts as CURLE_OK here; only a failed transfer
    // writes the line, for example error:7 when the connection is refused.
    if (result != CURLE_OK) {
        router::detail::writeLine(url + " FAILED! error:" + std::to_string(result));
    }
    return result;
}

bool isUnreserved(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

int WebRequest::Post(const std::string& url, const std::string& data, std::string& response,
                     const std::string& contentType) {
    // Declared before the handle so that it outlives it: libcurl reads the list until cleanup.
    HeadersPtr headers;
    EasyPtr handle(newHandle());
    // This must come before any setopt(), which uses the function table without checking it.
    if (!handle) return CURLE_FAILED_INIT;
    CURL* curl = handle.get();

    if (!contentType.empty()) {
        headers.reset(router::detail::curlApi()->slistAppend(
            nullptr, ("Content-Type: " + contentType).c_str()));
        setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
    // Timeouts are read once, so a concurrent change of sTimeout_ cannot split them.
    const long timeout = sTimeout_;
    setopt(curl, CURLOPT_URL, url.c_str());
    setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer rather than a copy and takes the length up to the first NUL;
    // `data` outlives the transfer.
    setopt(curl, CURLOPT_POSTFIELDS, data.c_str());
    setopt(curl, CURLOPT_READFUNCTION, nullptr);
    setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    // The body is added to whatever `response` already holds, whereas Get clears it first.
    setopt(curl, CURLOPT_WRITEDATA, &response);
    setopt(curl, CURLOPT_NOSIGNAL, 1L);
    setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // The limit for the whole transfer, connecting included: with sTimeout_ at 10, 10 seconds to
    // connect and 20 in total.
    setopt(curl, CURLOPT_TIMEOUT, 2 * timeout);
    return perform(curl, url);
}

int WebRequest::Get(const std::string& url, std::string& response, int timeout) {
    EasyPtr handle(newHandle());
    if (!handle) return CURLE_FAILED_INIT;
    CURL* curl = handle.get();

    response.clear();
    setopt(curl, CURLOPT_URL, url.c_str());
    setopt(curl, CURLOPT_READFUNCTION, nullptr);
    setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    setopt(curl, CURLOPT_WRITEDATA, &response);
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    setopt(curl, CURLOPT_NOSIGNAL, 1L);
    setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    setopt(curl, CURLOPT_TIMEOUT, 2L * timeout);
    return perform(curl, url);
}

std::string WebRequest::urlencode(std::string text) {
    const char* input = text.c_str();
    std::string encoded;
    encoded.reserve(3 * std::strlen(input));
    for (; *input != '\0'; ++input) {
        // Unsigned, so that a byte from 0x80 up shifts down to 8..15 and not to a negative number:
        // 0xe4 gives "%e4".
        const auto byte = static_cast<unsigned char>(*input);
        if (isUnreserved(byte)) {
            encoded += static_cast<char>(byte);
        } else if (byte == ' ') {
            // A literal plus becomes "%2b", so the two stay distinct: "a b+c" gives "a+b%2bc".
            encoded += '+';
        } else {
            encoded += '%';
            encoded += toHex(static_cast<char>(byte >> 4));
            encoded += toHex(static_cast<char>(byte));
        }
    }
    return encoded;
}

std::string WebRequest::urldecode(std::string text) {
    // Every look-ahead stays below `length`, so no byte past the input is read.
    const char* input = text.c_str();
    const size_t length = std::strlen(input);
    std::string decoded;
    decoded.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char byte = input[i];
        // An incomplete or invalid escape is kept as it stands: in "%4", i + 2 is 2, not below the
        // length 2. A decoded "%2b" stays a plus, as the next branch is then skipped.
        if (byte == '%' && i + 2 < length && isHexDigit(input[i + 1]) && isHexDigit(input[i + 2])) {
            byte = static_cast<char>((fromHex(input[i + 1]) << 4) | fromHex(input[i + 2]));
            i += 2;
        } else if (byte == '+') {
            byte = ' ';
        }
        // An escaped NUL ends the result, so "a%00b" decodes to "a".
        if (byte == '\0') break;
        decoded += byte;
    }
    return decoded;
}

char WebRequest::toHex(char value) { return kHexDigits[static_cast<unsigned char>(value) & 0x0f]; }

// Expects a hex digit, which urldecode checks first; 'F' is lowered to 'f' and gives 15.
char WebRequest::fromHex(char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<char>(digit - '0');
    const char lower =
        (digit >= 'A' && digit <= 'Z') ? static_cast<char>(digit - 'A' + 'a') : digit;
    return static_cast<char>(lower - 'a' + 10);
}

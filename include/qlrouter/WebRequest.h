#pragma once

#include <qlrouter/Export.h>

#include <string>

/// A small blocking HTTP client over libcurl's easy interface, and the percent-encoding of URLs
/// and form bodies. Every transfer uses a handle of its own on the calling thread and never uses
/// signals, so transfers may run on several threads at once. Any HTTP status (404 included) is a
/// successful transfer whose body lands in the response; redirects are not followed.
class QLROUTER_API WebRequest {
public:
    WebRequest() = default;
    virtual ~WebRequest();

    /// Connect timeout of Post in seconds; the whole transfer may take twice as long. Read without
    /// a lock at the start of each Post.
    static int sTimeout_;

    /// POSTs `data` (up to its first NUL byte) and appends the response body to `response`; a
    /// non-empty `contentType` sends "Content-Type: <contentType>". Returns libcurl's result code
    /// (0 success, 2 when no handle could be made). A failed transfer prints
    /// "<url> FAILED! error:<code>" and keeps whatever body arrived before the failure.
    static int Post(const std::string& url, const std::string& data, std::string& response,
                    const std::string& contentType);
    /// GETs `url` into `response`, which is cleared first (left untouched when no handle could be
    /// made). Gives up connecting after `timeout` seconds and the whole transfer after twice that.
    /// Result and failure line as for Post.
    static int Get(const std::string& url, std::string& response, int timeout);

    /// Letters, digits and "-._~" stay, a space becomes "+", every other byte "%xx" (lower case).
    /// Reads up to the first NUL byte.
    static std::string urlencode(std::string text);
    /// "%" with two hex digits of either case becomes their byte, "+" a space; a "%" without two
    /// hex digits after it stays as it is. Reads up to the first NUL byte of the input and returns
    /// the result up to the first decoded NUL byte.
    static std::string urldecode(std::string text);

    /// The lower-case hex digit of the low four bits of `value`.
    static char toHex(char value);
    /// The value of a hex digit of either case; the digit is not checked.
    static char fromHex(char digit);
};

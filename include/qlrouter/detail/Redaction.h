#pragma once

#include <cstdint>
#include <string>

// Cutting a secret out of JSON text before it is written anywhere. Not part of the API.
namespace router::detail {

// The bytes (UTF-8) that one unit of JSON string text at `at` stands for: a raw byte, a two-
// character escape, or \uXXXX (a surrogate pair as one unit). Returns the unit's length; a
// backslash that starts no valid escape is a raw byte.
inline size_t jsonUnit(const std::string& text, size_t at, std::string& bytes) {
    bytes.assign(1, text[at]);
    if (text[at] != '\\' || at + 1 >= text.size()) return 1;
    static const char kEscaped[] = "\"\\/bfnrt";
    static const char kMeaning[] = "\"\\/\b\f\n\r\t";
    for (size_t i = 0; i + 1 < sizeof kEscaped; ++i) {
        if (text[at + 1] == kEscaped[i]) {
            bytes.assign(1, kMeaning[i]);
            return 2;
        }
    }
    auto hex4 = [&text](size_t from, uint32_t& value) {
        if (from + 6 > text.size() || text[from] != '\\' || text[from + 1] != 'u') return false;
        value = 0;
        for (size_t i = from + 2; i < from + 6; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    };
    uint32_t point, low;
    if (!hex4(at, point)) return 1;
    size_t length = 6;
    if (point >= 0xD800 && point < 0xDC00 && hex4(at + 6, low) && low >= 0xDC00 && low < 0xE000) {
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        length = 12;
    }
    bytes.clear();
    if (point < 0x80) {
        bytes += static_cast<char>(point);
    } else if (point < 0x800) {
        bytes += static_cast<char>(0xC0 | (point >> 6));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        bytes += static_cast<char>(0xE0 | (point >> 12));
        bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (point >> 18));
        bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    }
    return length;
}

// Where a spelling of `secret` that starts at `at` ends, or npos when none starts there. The raw
// bytes count too: a secret holding a backslash reads as something else when decoded.
inline size_t secretSpellingEnd(const std::string& text, size_t at, const std::string& secret) {
    if (text.compare(at, secret.size(), secret) == 0) return at + secret.size();
    std::string bytes;
    for (size_t matched = 0; matched < secret.size();) {
        if (at >= text.size()) return std::string::npos;
        at += jsonUnit(text, at, bytes);
        if (secret.compare(matched, bytes.size(), bytes) != 0) return std::string::npos;
        matched += bytes.size();
    }
    return at;
}

// `text` with every copy of `secret` cut out, in any JSON spelling (raw, "\/", \uXXXX escapes
// of any of its characters), until none is left: a cut can join two halves into a new copy.
inline std::string withoutSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    // No spelling is longer than six characters a byte, so a copy that a cut joined starts at
    // most that far before the cut.
    const size_t reach = 6 * secret.size();
    for (size_t at = 0; at < text.size();) {
        // A spelling begins with the secret's first byte or with an escape.
        if (text[at] != secret[0] && text[at] != '\\') {
            ++at;
            continue;
        }
        const size_t end = secretSpellingEnd(text, at, secret);
        if (end == std::string::npos) {
            ++at;
            continue;
        }
        text.erase(at, end - at);
        at = at > reach ? at - reach : 0;
    }
    return text;
}

}  // namespace router::detail

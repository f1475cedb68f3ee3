/*
 * Turns arbitrary bytes into text that an XML 1.0 reader accepts. xmlEscaped walks the input once;
 * at each position sequenceAt looks for a well-formed UTF-8 sequence and gives its length and code
 * point, and the code point decides what is written. A length of 0 writes one replacement
 * character and moves on by a single byte, so the walk ends for any input.
 */
#include "sim/cli/XmlText.h"

#include <cstdint>
#include <cstdio>

namespace sim::cli {
namespace {

const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), 0 when there is none; its code point in `code`.
size_t sequenceAt(const std::string& text, size_t at, uint32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop so that byte(i) stays within the text; a sequence cut off by the end
    // counts as malformed.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is overlong; ED A0 80 decodes
    // to the surrogate U+D800. Both give 0.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string hex(const char* format, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::string xmlEscaped(const std::string& text, XmlPlace place) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = sequenceAt(text, at, code);
        if (length == 0) {
            escaped += kReplacement;
            // Only one byte is skipped, as a valid sequence may start at the next one; ED A0 80
            // therefore becomes three replacement characters.
            ++at;
            continue;
        }
        const bool attribute = place == XmlPlace::Attribute;
        switch (code) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '\t':
                escaped += attribute ? "&#9;" : "\t";
                break;
            case '\n':
                escaped += attribute ? "&#10;" : "\n";
                break;
            case '\r':
                escaped += "&#13;";  // a reader would make it a line end of its own
                break;
            default:
                if (code < 0x20) {
                    escaped += hex("\\x%02X", code);
                } else if (code == 0xFFFE || code == 0xFFFF) {
                    escaped += hex("\\u%04X", code);
                } else {
                    escaped.append(text, at, length);
                }
        }
        at += length;
    }
    return escaped;
}

}  // namespace sim::cli

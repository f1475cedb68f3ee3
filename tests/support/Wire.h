#pragma once

#include <cstdint>
#include <string>

// Byte-level builders for Thrift binary frames, written out by hand so that tests state the
// exact bytes on the wire rather than trusting the code under test to produce them.
namespace testing_support::wire {

inline std::string i32(int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
            static_cast<char>(bits >> 8), static_cast<char>(bits)};
}
inline std::string i16(int16_t value) {
    uint16_t bits = static_cast<uint16_t>(value);
    return {static_cast<char>(bits >> 8), static_cast<char>(bits)};
}
inline std::string str(const std::string& text) {
    return i32(static_cast<int32_t>(text.size())) + text;
}
inline std::string frame(const std::string& payload) {
    return i32(static_cast<int32_t>(payload.size())) + payload;
}

constexpr int32_t kVersion1 = static_cast<int32_t>(0x80010000);
constexpr char kStop = 0;
enum : char { kTypeString = 11, kTypeI32 = 8 };
enum : int32_t { kCall = 1, kReply = 2, kException = 3 };

// Strict message header: version word with the type, name, sequence id.
inline std::string header(const std::string& name, int32_t type, int32_t sequenceId) {
    return i32(kVersion1 | type) + str(name) + i32(sequenceId);
}
// Unversioned (old) header: name, one type byte, sequence id.
inline std::string oldHeader(const std::string& name, int32_t type, int32_t sequenceId) {
    return str(name) + static_cast<char>(type) + i32(sequenceId);
}
inline std::string stringField(int16_t id, const std::string& text) {
    return std::string(1, kTypeString) + i16(id) + str(text);
}
inline std::string i32Field(int16_t id, int32_t value) {
    return std::string(1, kTypeI32) + i16(id) + i32(value);
}
// A framed call of `name` with one string argument (field 1), as a client sends `request`.
inline std::string call(const std::string& name, const std::string& parameter,
                        int32_t sequenceId = 0) {
    return frame(header(name, kCall, sequenceId) + stringField(1, parameter) + kStop);
}
// An application exception: message (1) and type (2).
inline std::string applicationException(const std::string& message, int32_t type) {
    return stringField(1, message) + i32Field(2, type) + kStop;
}

}  // namespace testing_support::wire

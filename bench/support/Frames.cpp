/*
 * Encodes and decodes the few Thrift binary messages the benchmarks exchange, and moves them over
 * blocking sockets. A message is built from the inside out: header, fields and a stop byte form
 * the payload, and framed() puts its length in front. Reading goes the other way: readFrame()
 * strips the length and messageText() walks the payload to the first field. rawCall() joins both
 * halves into one exchange on a fresh connection. There is no shared state, and failures come back
 * as false, -1 or an empty optional.
 */
#include "bench/support/Frames.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

// The high half of the first word marks the strict protocol and the low bits hold the message
// type: a call starts with 0x80010001, a reply with 0x80010002.
constexpr uint32_t kVersion1 = 0x80010000;
constexpr char kTypeString = 11;
constexpr char kTypeI32 = 8;
constexpr char kStop = 0;

// Big-endian, as Thrift sends it: 614 (0x266) becomes the bytes 00 00 02 66.
void putI32(std::string& out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}
// The length counts bytes, and no terminator follows the text.
void putString(std::string& out, const std::string& text) {
    putI32(out, static_cast<uint32_t>(text.size()));
    out += text;
}
void putFieldHeader(std::string& out, char type, int16_t id) {
    out += type;
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(id);
}
// The length covers the payload alone, not its own four bytes.
std::string framed(const std::string& payload) {
    std::string frame;
    putI32(frame, static_cast<uint32_t>(payload.size()));
    return frame + payload;
}
std::string header(const char* name, uint32_t type) {
    std::string out;
    putI32(out, kVersion1 | type);
    putString(out, name);
    putI32(out, 0);
    return out;
}

// `at` moves only on success. Reading through unsigned char keeps bytes above 0x7f from being
// sign-extended into the higher ones.
bool getI32(const std::string& in, size_t& at, uint32_t& value) {
    if (in.size() < at + 4) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data() + at);
    value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
            uint32_t(bytes[3]);
    at += 4;
    return true;
}

}  // namespace

// For "hi" the payload is 29 bytes: 19 of header, 3 of field header, 4 of length, 2 of text and
// the stop byte. The whole frame is then 33.
std::string requestFrame(const std::string& text) {
    std::string payload = header("request", 1);
    putFieldHeader(payload, kTypeString, 1);
    putString(payload, text);
    payload += kStop;
    return framed(payload);
}

std::string notifyFrame(int32_t type, const std::string& text) {
    std::string payload = header("notify", 1);
    putFieldHeader(payload, kTypeI32, 1);
    putI32(payload, static_cast<uint32_t>(type));
    putFieldHeader(payload, kTypeString, 2);
    putString(payload, text);
    payload += kStop;
    return framed(payload);
}

// A Thrift result struct keeps its return value in field 0, while arguments are numbered from 1
// here.
std::string replyFrame(const std::string& text) {
    std::string payload = header("request", 2);
    putFieldHeader(payload, kTypeString, 0);
    putString(payload, text);
    payload += kStop;
    return framed(payload);
}

// Neither the message type nor the field id is checked, so one reader serves calls (field 1) and
// replies (field 0). A notify payload gives nothing, because its first field is an i32.
std::optional<std::string> messageText(const std::string& payload) {
    size_t at = 0;
    uint32_t word, length;
    // Strict header only: version word, name, sequence id.
    if (!getI32(payload, at, word) || (word & 0xffff0000) != kVersion1) return std::nullopt;
    if (!getI32(payload, at, length) || payload.size() < at + length) return std::nullopt;
    at += length;
    // The sequence id is read only to step over it.
    if (!getI32(payload, at, word)) return std::nullopt;
    if (payload.size() < at + 3 || payload[at] != kTypeString) return std::nullopt;
    at += 3;
    if (!getI32(payload, at, length) || payload.size() < at + length) return std::nullopt;
    return payload.substr(at, length);
}

// recv() may hand over less than was asked, so the loop goes on from where it stopped. A size of 0
// succeeds without touching the socket.
bool readExactly(int fd, char* into, size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool readFrame(int fd, std::string& payload) {
    unsigned char length[4];
    if (!readExactly(fd, reinterpret_cast<char*>(length), 4)) return false;
    const uint32_t size = (uint32_t(length[0]) << 24) | (uint32_t(length[1]) << 16) |
                          (uint32_t(length[2]) << 8) | uint32_t(length[3]);
    // Sized first, so the bytes land straight in the string; a frame of length 0 gives an empty
    // payload and true.
    payload.resize(size);
    return readExactly(fd, payload.data(), size);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process; with it, send() just fails.
        const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return peer;
}

// The caller owns the returned descriptor and must close it.
int connectTo(const sockaddr_in& peer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    // Thrift's sockets turn Nagle off too.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool rawCall(const sockaddr_in& peer, const std::string& frame, std::string& reply) {
    const int fd = connectTo(peer);
    if (fd < 0) return false;
    // The read is skipped when the write failed; the socket is closed either way.
    const bool ok = writeAll(fd, frame) && readFrame(fd, reply);
    ::close(fd);
    return ok;
}

}  // namespace bench

#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

// Thrift binary frames of `datacenter::DataCenter`, built and read by hand, and the raw socket
// exchange that is the floor of every call: connect, write one frame, read one frame, close.
namespace bench {

// A strict call frame (sequence id 0) of `request(text)` or `notify(type, text)`.
std::string requestFrame(const std::string& text);
std::string notifyFrame(int32_t type, const std::string& text);
// A strict reply frame of `request` carrying `text` as its success value.
std::string replyFrame(const std::string& text);

// The text of a payload's first field, or nothing: a call's argument of `request`, or the value
// of a reply to it.
std::optional<std::string> messageText(const std::string& payload);

// Reads exactly `size` bytes; false on end of file or error.
bool readExactly(int fd, char* into, size_t size);
// Reads one frame's payload; false on end of file or error.
bool readFrame(int fd, std::string& payload);
bool writeAll(int fd, const std::string& bytes);

// 127.0.0.1:port.
sockaddr_in loopback(uint16_t port);
// A connected TCP socket with Nagle off, or -1.
int connectTo(const sockaddr_in& peer);
// One exchange on a connection of its own; false on any failure.
bool rawCall(const sockaddr_in& peer, const std::string& frame, std::string& reply);

}  // namespace bench

#pragma once

#include <cstddef>
#include <string>

// The library's own HTTP transfers, beside the public WebRequest.
namespace router::detail {

// WebRequest::Get with a bound on the body: a transfer whose body would grow past `limit` bytes
// is aborted with libcurl's write error (23) as the block that would cross it arrives, so the
// response never holds more than `limit` bytes. Result and failure line as for WebRequest::Get.
int getAtMost(const std::string& url, std::string& response, int timeout, size_t limit);

}  // namespace router::detail

#pragma once

#include <cstddef>
#include <functional>

namespace router::detail {

// Starts a detached thread with a stack of `stackBytes`, which the C library's default (8 MiB
// of address space on glibc or the stack limit it was started with, 128 KiB on musl) is not.
// Throws std::system_error when it cannot.
void startDetachedThread(size_t stackBytes, std::function<void()> body);

}  // namespace router::detail

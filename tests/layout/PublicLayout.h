#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The size and alignment of every type of the SDK's interface, as one translation unit sees
// them, and the widths of time_t and off_t it was built with.
namespace testing_support {

struct TypeLayout {
    std::string name;
    size_t size;
    size_t alignment;

    bool operator==(const TypeLayout& other) const {
        return name == other.name && size == other.size && alignment == other.alignment;
    }
};

struct PublicLayout {
    size_t timeBytes;
    size_t offsetBytes;
    std::vector<TypeLayout> types;
};

// With the C library's own time_t and off_t, as the library itself is built.
PublicLayout publicLayoutByDefault();
// With 64-bit time_t and off_t, as musl always has them and an app on 32-bit glibc or uClibc
// may choose them.
PublicLayout publicLayoutWithTime64();

}  // namespace testing_support

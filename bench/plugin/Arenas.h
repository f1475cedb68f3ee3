#pragma once

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

// The malloc arenas of this process, as glibc's malloc_info() lists them: one per heap. Each
// thread that allocates takes one of its own while there are fewer than the allocator's limit.
inline int mallocArenas() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return -1;
    const int status = ::malloc_info(0, out);
    ::fclose(out);
    int heaps = 0;
    for (const char* at = text; status == 0 && (at = strstr(at, "<heap nr=")) != nullptr; ++at)
        ++heaps;
    ::free(text);
    return status == 0 ? heaps : -1;
}

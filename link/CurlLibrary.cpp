/*
 * Opens libcurl at run time and looks up its functions by name, handing out the filled table only
 * when every lookup succeeded.
 */
#include "link/CurlLibrary.h"

#include <dlfcn.h>

namespace router::detail {

namespace {

// The soname of libcurl 7 and 8.
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const CurlApi* load() {
    // RTLD_LOCAL keeps libcurl's symbols out of the global scope; callers reach them through the
    // table.
    void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static CurlApi api;
    if (resolve(library, "curl_easy_init", api.easyInit) &&
        resolve(library, "curl_easy_cleanup", api.easyCleanup) &&
        resolve(library, "curl_easy_perform", api.easyPerform) &&
        resolve(library, "curl_easy_setopt", api.easySetopt) &&
        resolve(library, "curl_slist_append", api.slistAppend) &&
        resolve(library, "curl_slist_free_all", api.slistFreeAll)) {
        return &api;
    }
    return nullptr;
}

}  // namespace

const CurlApi* curlApi() {
    // A null result is kept as well: after one failed load, later calls return null without trying
    // again.
    static const CurlApi* const api = load();
    return api;
}

}  // namespace router::detail

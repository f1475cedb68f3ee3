#include "link/CurlLibrary.h"

namespace router::detail {

// libcurl linked into the program, for static builds: a static program cannot load a library.
const CurlApi* curlApi() {
    static const CurlApi api{curl_easy_init,   curl_easy_cleanup, curl_easy_perform,
                             curl_easy_setopt, curl_slist_append, curl_slist_free_all};
    return &api;
}

}  // namespace router::detail

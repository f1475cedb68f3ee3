#pragma once

#include <curl/curl.h>

// libcurl, loaded on the first transfer rather than with the library: most plug-ins never make
// one, and libcurl's own dependencies (TLS, LDAP, Kerberos, ...) cost a resident megabyte or
// more in every process that maps them. A static build links it in instead (CurlLinked.cpp).
namespace router::detail {

// The libcurl operations the HTTP client uses.
struct CurlApi {
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

// Loads libcurl once per process (safe against concurrent first calls) and keeps it loaded.
// Null when it cannot be loaded or lacks an operation.
const CurlApi* curlApi();

}  // namespace router::detail

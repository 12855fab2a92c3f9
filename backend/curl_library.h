#pragma once

#include <curl/curl.h>

namespace kestrova::http {

// libcurl's entry points, from a libcurl loaded on the first request instead of at start: with
// the TLS, Kerberos, LDAP and SSH libraries it brings along it is about a sixth of the idle
// program's memory, and nothing is sent before the owner signs in.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_version) version = nullptr;

    // Loads and initialises libcurl once for the whole program. Throws TransportError when it
    // cannot be loaded; the next call tries again.
    static const CurlLibrary& get();
};

}  // namespace kestrova::http

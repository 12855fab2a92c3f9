/*
 * Loads libcurl at run time and fills a CurlLibrary with its entry points. load opens the shared
 * library, resolves each function by name and runs libcurl's global initialisation. get guards
 * that with a mutex and keeps the filled table in a static that every caller shares; if an earlier
 * attempt threw, a later call loads again.
 */
#include "backend/curl_library.h"

#include <QLibrary>
#include <mutex>
#include <string>

#include "backend/http_client.h"

namespace kestrova::http {
namespace {

#ifdef Q_OS_WIN
QLibrary& library_file() {
    static QLibrary library(QStringLiteral("libcurl"));
    return library;
}
#else
QLibrary& library_file() {
    // The version argument makes QLibrary look for major version 4 of the curl library file.
    static QLibrary library(QStringLiteral("curl"), 4);
    return library;
}
#endif

template <typename Function>
void resolve(Function& target, const char* name) {
    target = reinterpret_cast<Function>(library_file().resolve(name));
    if (target == nullptr) {
        throw TransportError(std::string("libcurl has no ") + name + ": " +
                             library_file().errorString().toStdString());
    }
}

CurlLibrary load() {
    if (!library_file().load()) {
        throw TransportError("libcurl could not be loaded: " +
                             library_file().errorString().toStdString());
    }
    CurlLibrary curl;
    resolve(curl.easy_init, "curl_easy_init");
    resolve(curl.easy_setopt, "curl_easy_setopt");
    resolve(curl.easy_perform, "curl_easy_perform");
    resolve(curl.easy_getinfo, "curl_easy_getinfo");
    resolve(curl.easy_strerror, "curl_easy_strerror");
    resolve(curl.easy_cleanup, "curl_easy_cleanup");
    resolve(curl.slist_append, "curl_slist_append");
    resolve(curl.slist_free_all, "curl_slist_free_all");
    resolve(curl.version, "curl_version");
    // curl_global_init is needed only here, so it is resolved into a local and not kept in the
    // table.
    decltype(&curl_global_init) global_init = nullptr;
    resolve(global_init, "curl_global_init");
    const CURLcode code = global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        throw TransportError("libcurl could not be initialised: " +
                             std::string(curl.easy_strerror(code)));
    }
    return curl;
}

}  // namespace

const CurlLibrary& CurlLibrary::get() {
    static std::mutex mutex;
    static CurlLibrary loaded;
    std::lock_guard lock(mutex);
    // A failed load throws before the assignment, so easy_init stays null and the next call tries
    // again.
    if (loaded.easy_init == nullptr) {
        loaded = load();
    }
    return loaded;
}

}  // namespace kestrova::http

/*
 * Sends HTTP requests through the libcurl loaded by CurlLibrary, and offers helpers to report
 * refused statuses and to encode URL parts. perform builds one easy handle per request and sets
 * redirect, TLS, time-limit and header options. It collects the body and the final status line's
 * reason through callbacks and returns whatever status came back; only getting no answer at all
 * throws. The unique_ptr deleters free the handle and header list on every path, throws included.
 */
#include "backend/http_client.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "backend/curl_library.h"

namespace kestrova::http {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { CurlLibrary::get().easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { CurlLibrary::get().slist_free_all(list); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // curl treats a return smaller than size times count as an error and aborts the transfer, so
    // the whole chunk is always reported as taken.
    return size * count;
}

// Keeps the reason phrase of the last status line (the final response after redirects).
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* target) {
    const std::string line(data, size * count);
    // Every status line resets the reason, so after a redirect only the final response's phrase is
    // left; "HTTP/1.1 404 Not Found\r\n" leaves "Not Found".
    if (line.rfind("HTTP/", 0) == 0) {
        auto* reason = static_cast<std::string*>(target);
        reason->clear();
        const auto first_space = line.find(' ');
        const auto second_space =
            first_space == std::string::npos ? std::string::npos : line.find(' ', first_space + 1);
        // A status line with nothing after the code, such as "HTTP/1.1 404\r\n", leaves the reason
        // empty, and perform then falls back to standard_reason.
        if (second_space != std::string::npos) {
            std::string text = line.substr(second_space + 1);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
                text.pop_back();
            }
            *reason = text;
        }
    }
    return size * count;
}

const char* standard_reason(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

}  // namespace

Response perform(const Request& request) {
    const CurlLibrary& library = CurlLibrary::get();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(library.easy_init());
    if (!curl) {
        throw TransportError("Cannot create an HTTP request");
    }
    CURL* handle = curl.get();
    Response response;
    char error_text[CURL_ERROR_SIZE] = {};

    library.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    library.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its timeouts, which matters because requests run on
    // worker threads.
    library.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    library.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    library.easy_setopt(handle, CURLOPT_MAXREDIRS, 30L);
    // The Authorization header stays with the host it was meant for, whatever a redirect says.
    library.easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    library.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    library.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    library.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        library.easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    // The limit bounds the connection attempt and every wait for data: a transfer that moves
    // nothing for that long is given up.
    library.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, request.time_limit_seconds);
    // With a limit of 6 seconds, connecting may take 6 and a stretch of 6 seconds below 1 byte per
    // second ends the transfer. The whole request ends at 12.
    library.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    library.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, request.time_limit_seconds);
    // A peer that trickles a byte now and then passes every wait for data; the whole transfer
    // still ends after the limit plus the connection's.
    library.easy_setopt(handle, CURLOPT_TIMEOUT, 2 * request.time_limit_seconds);
    library.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
    library.easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    library.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &read_header);
    library.easy_setopt(handle, CURLOPT_HEADERDATA, &response.reason);
    // Each request stands alone: no cookies, no connection kept between requests.
    library.easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);

    curl_slist* raw_headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        raw_headers = library.slist_append(raw_headers, (name + ": " + value).c_str());
    }
    if (request.body) {
        // Without this curl would send "Expect: 100-continue" and wait for it on larger bodies.
        raw_headers = library.slist_append(raw_headers, "Expect:");
    }
    std::unique_ptr<curl_slist, CurlListDeleter> header_list(raw_headers);
    library.easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

    // Only GET takes the plain path. Every other method is sent as a custom method name, so POST
    // and PUT both go through CUSTOMREQUEST.
    if (request.method == "GET") {
        library.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        library.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // POSTREDIR keeps the method and body across 301/302/303, as the request was meant.
        library.easy_setopt(handle, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    }
    if (request.body) {
        // curl does not copy this buffer; it points into request.body, which outlives
        // easy_perform. The explicit size lets the body hold zero bytes.
        library.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->c_str());
        library.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body->size()));
    }

    const CURLcode code = library.easy_perform(handle);
    if (code != CURLE_OK) {
        // curl's own message is preferred when it wrote one, as it carries the detail; the generic
        // text for the code is the fallback.
        std::string detail = error_text[0] != '\0' ? error_text : library.easy_strerror(code);
        throw TransportError(request.method + " " + request.url + " failed: " + detail);
    }
    // No status check here: a 404 or 500 returns normally, and callers decide whether to throw
    // StatusError.
    library.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective_url = nullptr;
    library.easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url);
    response.url = effective_url != nullptr ? effective_url : request.url;
    if (response.reason.empty()) {
        response.reason = standard_reason(response.status);
    }
    return response;
}

// Status 404 with reason "Not Found" and URL u gives "HTTP 404 Not Found for url: u". With no
// reason, the code is followed directly by " for url".
std::string status_error_text(const Response& response) {
    std::string text = "HTTP " + std::to_string(response.status);
    if (!response.reason.empty()) {
        text += " " + response.reason;
    }
    return text + " for url: " + response.url;
}

namespace {
std::string percent_encode(const std::string& text, const char* kept, bool space_as_plus) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char ch : text) {
        // The ch != 0 test is needed because strchr also finds the terminating zero, which would
        // let a zero byte through unencoded.
        if (std::isalnum(ch) != 0 || (ch != 0 && std::strchr(kept, ch) != nullptr)) {
            encoded += static_cast<char>(ch);
        } else if (ch == ' ' && space_as_plus) {
            encoded += '+';
        } else {
            // Two uppercase hex digits come from the high and low halves of the byte, so "/"
            // (0x2F) becomes "%2F".
            encoded += '%';
            encoded += hex[ch >> 4];
            encoded += hex[ch & 0x0F];
        }
    }
    return encoded;
}
}  // namespace

std::string form_encode(const std::string& text) {
    return percent_encode(text, "*-._", true);
}

std::string encode_path_segment(const std::string& text) {
    // Spaces become "%20" here, not "+". "." is encoded too, so "." or ".." can never form a
    // segment.
    return percent_encode(text, "-_~", false);
}

}  // namespace kestrova::http

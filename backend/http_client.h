#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    // Bounds the connection attempt and each wait for response data, in seconds; the whole
    // request ends after twice this at the most.
    long time_limit_seconds = 30;
    // A file of certificate authorities to trust instead of the system's (tests only).
    std::string ca_file;
};

struct Response {
    long status = 0;
    std::string reason;
    std::string body;
    std::string url;  // the final URL, after redirects
};

// No answer at all: no connection, an expired time limit, a TLS failure.
class TransportError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends one request; redirects are followed (the Authorization header only to the same host) and
// TLS peers are verified. Throws TransportError.
Response perform(const Request& request);

// "HTTP {code} {reason} for url: {url}", the text of a refused status.
std::string status_error_text(const Response& response);

// A request that succeeded at the wire level but whose status 400 to 599 is refused.
class StatusError : public std::runtime_error {
  public:
    explicit StatusError(const std::string& text, long status = 0)
        : std::runtime_error(text), status_(status) {}
    long status() const { return status_; }

  private:
    long status_;
};

// Encodes one query name or value as an HTML form does (space as "+").
std::string form_encode(const std::string& text);

// Encodes text as one path segment: only letters, digits, "-", "_" and "~" stay as they are, so
// the result can never hold "/", "?", "#" or a "." / ".." segment.
std::string encode_path_segment(const std::string& text);

}  // namespace kestrova::http

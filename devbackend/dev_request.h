#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::devbackend {

using ordered_json = nlohmann::ordered_json;

// One request as the routes see it, taken apart from its raw target so that a percent-encoded
// "/" inside a segment stays inside that segment.
struct DevRequest {
    std::string method;
    std::string target;                 // as received: path and query, still encoded
    std::string raw_path;               // the target up to "?"
    std::vector<std::string> segments;  // decoded path segments, without empty leading one
    bool trailing_slash = false;
    std::multimap<std::string, std::string> query;  // decoded, in order per name
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;  // case-insensitive
    std::optional<std::string> query_value(const std::string& name) const;
    // The body as JSON, or nothing when it is no JSON.
    std::optional<ordered_json> json_body() const;
};

struct DevReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;  // for redirects

    static DevReply json(int status, const ordered_json& value);
    static DevReply detail(int status, const std::string& message);
};

// Splits a raw target into the fields above (method, headers and body are left to the caller).
void parse_target(const std::string& target, DevRequest& request);

bool same_text_ignoring_case(const std::string& left, const std::string& right);

std::string percent_decode(const std::string& text, bool plus_as_space);

// UTC time of now, ISO 8601 with milliseconds ("2024-05-01T09:30:00.123Z").
std::string iso_time_now();

}  // namespace kestrova::devbackend

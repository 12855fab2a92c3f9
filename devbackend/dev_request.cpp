/*
 * Turns a raw request target into a DevRequest's path segments and query map, and provides the
 * lookups and reply builders the routes use. parse_target splits the path on "/" before
 * percent-decoding each piece, and splits the query on "&" and "=" before decoding with "+" read
 * as a space. DevReply::detail wraps a message as a {"detail": ...} object through DevReply::json.
 */
#include "devbackend/dev_request.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace kestrova::devbackend {
namespace {

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    // -1 marks a character that is not a hex digit, which makes percent_decode keep the "%"
    // literally.
    return -1;
}

}  // namespace

bool same_text_ignoring_case(const std::string& left, const std::string& right) {
    // Sizes are compared first, which std::equal needs here since it reads right for the whole
    // length of left.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::optional<std::string> DevRequest::header(const std::string& name) const {
    // When a name repeats, the first header with a matching name wins.
    for (const auto& [key, value] : headers) {
        if (same_text_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DevRequest::query_value(const std::string& name) const {
    // A repeated name still yields a single value. A name given without a value, as in "?host",
    // returns an empty string, not nothing.
    const auto found = query.find(name);
    if (found == query.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<ordered_json> DevRequest::json_body() const {
    try {
        // An empty body throws and gives nothing. JSON such as null or 3 parses successfully, so
        // callers still check is_object.
        return ordered_json::parse(body);
    } catch (const nlohmann::json::parse_error&) {
        return std::nullopt;
    }
}

DevReply DevReply::json(int status, const ordered_json& value) {
    DevReply reply;
    reply.status = status;
    reply.body = value.dump();
    return reply;
}

DevReply DevReply::detail(int status, const std::string& message) {
    return json(status, ordered_json{{"detail", message}});
}

std::string percent_decode(const std::string& text, bool plus_as_space) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char ch = text[index];
        // A "%" needs two hex digits after it: "%2F" becomes "/", while "%zz" or a trailing "%2"
        // is copied unchanged.
        if (ch == '%' && index + 2 < text.size()) {
            const int high = hex_value(text[index + 1]);
            const int low = hex_value(text[index + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                index += 2;
                continue;
            }
        }
        // Path segments pass false, so "+" stays literal there.
        decoded += (ch == '+' && plus_as_space) ? ' ' : ch;
    }
    return decoded;
}

void parse_target(const std::string& target, DevRequest& request) {
    request.target = target;
    const auto query_start = target.find('?');
    request.raw_path = target.substr(0, query_start);
    request.segments.clear();
    request.query.clear();

    std::string path = request.raw_path;
    if (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    // Example: "/api/gpus/?host=3" gives raw_path "/api/gpus/", trailing_slash true and segments
    // api and gpus, while "/" leaves no segments.
    request.trailing_slash = !path.empty() && path.back() == '/';
    if (request.trailing_slash) {
        path.pop_back();
    }
    if (!path.empty()) {
        std::size_t start = 0;
        while (true) {
            const auto slash = path.find('/', start);
            // Empty pieces are kept, so "a//b" gives three segments with an empty middle one. On
            // the last piece slash is npos, and substr clips the oversized length.
            request.segments.push_back(percent_decode(path.substr(start, slash - start), false));
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
    }

    if (query_start == std::string::npos) {
        return;
    }
    const std::string query = target.substr(query_start + 1);
    std::size_t start = 0;
    // The <= lets the final pair after the last "&" be read. Empty pairs, as in "a=1&&b", are
    // skipped, and a name without "=" gets an empty value.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            const std::string name = percent_decode(pair.substr(0, equals), true);
            const std::string value = equals == std::string::npos
                                          ? std::string()
                                          : percent_decode(pair.substr(equals + 1), true);
            request.query.emplace(name, value);
        }
        start = end + 1;
    }
}

std::string iso_time_now() {
    const auto now = std::chrono::system_clock::now();
    // This is only the milliseconds within the current second; the whole seconds come from
    // to_time_t below.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // gmtime_r fills the caller's tm in UTC instead of the shared buffer that gmtime uses.
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace kestrova::devbackend

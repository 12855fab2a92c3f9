/*
 * Implements the Host and Content-Type checks that the server applies before routing. Both compare
 * without regard to letter case, trim spaces and tabs, and refuse a missing header.
 */
#include "devbackend/request_guard.h"

#include "devbackend/dev_request.h"

namespace kestrova::devbackend {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool names_this_server(const std::optional<std::string>& host, int port) {
    if (!host) {
        return false;
    }
    const std::string name = trimmed(*host);
    const std::string with_port = ":" + std::to_string(port);
    for (const std::string own : {"127.0.0.1", "localhost"}) {
        if (same_text_ignoring_case(name, own + with_port) ||
            (port == 80 && same_text_ignoring_case(name, own))) {
            return true;
        }
    }
    return false;
}

bool is_json_content_type(const std::optional<std::string>& content_type) {
    if (!content_type) {
        return false;
    }
    // Parameters after ';' are cut off first, so "application/json; charset=utf-8" passes.
    const std::string media_type = content_type->substr(0, content_type->find(';'));
    return same_text_ignoring_case(trimmed(media_type), "application/json");
}

}  // namespace kestrova::devbackend

/*
 * Turns each API request into one JSON entry (time, method, target, path, query pairs, headers,
 * body, parsed JSON, status) and appends it to a shared list, and keeps a list of planted replies
 * matched by method and raw path. Secrets are masked before the entry is stored. One mutex guards
 * both lists, so recording, reading back, clearing and taking overrides may interleave across
 * threads.
 */
#include "devbackend/request_journal.h"

#include <algorithm>
#include <cctype>

namespace kestrova::devbackend {
namespace {

constexpr const char* redacted = "[redacted]";

// Passwords, and the refresh token that renews a sign-in.
bool names_a_password(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // The key is lowered first, so "Password" and "new_password" both match; "refresh" must be the
    // whole key, so "refresh_token" is kept as it is.
    return key.find("password") != std::string::npos || key == "refresh";
}

// Replaces the value of every field whose name holds "password" (or is "refresh"), at any depth;
// true when there was one.
bool redact_passwords(ordered_json& value) {
    bool changed = false;
    if (value.is_object()) {
        for (auto& [key, field] : value.items()) {
            if (names_a_password(key)) {
                field = redacted;
                changed = true;
            } else {
                // The recursive call sits left of the || so that it runs even after an earlier
                // field has already set `changed`.
                changed = redact_passwords(field) || changed;
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) {
            changed = redact_passwords(item) || changed;
        }
    }
    return changed;
}

}  // namespace

std::string redacted_authorization(const std::string& value) {
    const auto blank = value.find(' ');
    // Everything from the first blank on is replaced: "Bearer abc" gives "Bearer [redacted]", and
    // "abc" with no blank gives "[redacted]".
    return blank == std::string::npos ? redacted : value.substr(0, blank) + " " + redacted;
}

void RequestJournal::record(const DevRequest& request, const std::string& received_at, int status) {
    ordered_json entry;
    entry["time"] = received_at;
    entry["method"] = request.method;
    entry["target"] = request.target;
    entry["path"] = request.raw_path;
    ordered_json query = ordered_json::array();
    for (const auto& [name, value] : request.query) {
        query.push_back({name, value});
    }
    entry["query"] = query;
    ordered_json headers = ordered_json::object();
    for (const auto& [name, value] : request.headers) {
        headers[name] =
            same_text_ignoring_case(name, "Authorization") ? redacted_authorization(value) : value;
    }
    entry["headers"] = headers;
    // An empty body is not parsed at all, so its entry gets null JSON and the empty text.
    auto json_body = request.body.empty() ? std::nullopt : request.json_body();
    // The body as it came, unless it carried a password: then its JSON with that taken out.
    entry["body"] = json_body && redact_passwords(*json_body) ? json_body->dump() : request.body;
    entry["json"] = json_body ? *json_body : ordered_json(nullptr);
    entry["status"] = status;
    // The entry is built without the lock; only the append is guarded.
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

ordered_json RequestJournal::entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller holds a snapshot that later records do not
    // change.
    return entries_;
}

void RequestJournal::clear() {
    std::lock_guard lock(mutex_);
    entries_ = ordered_json::array();
}

void RequestJournal::add_override(Override override_entry) {
    std::lock_guard lock(mutex_);
    overrides_.push_back(std::move(override_entry));
}

void RequestJournal::clear_overrides() {
    std::lock_guard lock(mutex_);
    overrides_.clear();
}

std::optional<DevReply> RequestJournal::take_override(const DevRequest& request) {
    std::lock_guard lock(mutex_);
    for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
        if (it->method == request.method && it->path == request.raw_path) {
            // The reply is copied before the erase because the erase invalidates `it`.
            DevReply reply = it->reply;
            // Only a positive count is counted down: with 2, the first take leaves 1 and the
            // second erases the override; -1 never changes. The first planted match in order wins.
            if (it->remaining > 0 && --it->remaining == 0) {
                overrides_.erase(it);
            }
            return reply;
        }
    }
    return std::nullopt;
}

}  // namespace kestrova::devbackend

#include "devbackend/request_journal.h"

namespace kestrova::devbackend {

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
        headers[name] = value;
    }
    entry["headers"] = headers;
    entry["body"] = request.body;
    const auto json_body = request.body.empty() ? std::nullopt : request.json_body();
    entry["json"] = json_body ? *json_body : ordered_json(nullptr);
    entry["status"] = status;
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

ordered_json RequestJournal::entries() const {
    std::lock_guard lock(mutex_);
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
            DevReply reply = it->reply;
            if (it->remaining > 0 && --it->remaining == 0) {
                overrides_.erase(it);
            }
            return reply;
        }
    }
    return std::nullopt;
}

}  // namespace kestrova::devbackend

#include "agent/session_rows.h"

#include <stdexcept>

#include "backend/json_rules.h"
#include "host/utf8_text.h"

namespace kestrova::agent {
namespace {

using nlohmann::json;

bool has_field(const json& object, const char* field) {
    return object.is_object() && object.contains(field);
}

// A field shown as it stands: text unchanged, numbers in their short form, null as nothing.
std::string shown(const json& value) {
    if (value.is_null()) {
        return {};
    }
    return json_rules::plain_text(value);
}

std::string field_or_unknown(const json& object, const char* field) {
    return has_field(object, field) ? shown(object.at(field)) : "Unknown";
}

std::string gpu_text(const json& record) {
    if (has_field(record, "gpu") && record.at("gpu").is_object()) {
        return field_or_unknown(record.at("gpu"), "gpu_name");
    }
    return field_or_unknown(record, "gpu_name");
}

std::string renter_text(const json& record) {
    if (has_field(record, "renter") && record.at("renter").is_object()) {
        const json& renter = record.at("renter");
        const json user = renter.contains("user") ? renter.at("user") : json();
        if (json_rules::is_empty_value(user)) {
            return "Unknown";
        }
        if (user.is_object()) {
            for (const char* field : {"first_name", "username"}) {
                if (json_rules::is_set(user, field)) {
                    return shown(user.at(field));
                }
            }
            return "Unknown";
        }
    }
    return field_or_unknown(record, "renter_name");
}

}  // namespace

std::string short_session_id(const std::string& session_id) {
    return text::first_characters(session_id, 8);
}

std::string session_id_of(const json& record) {
    if (!has_field(record, "id") || record.at("id").is_null()) {
        throw std::runtime_error("Session record without 'id'");
    }
    return json_rules::plain_text(record.at("id"));
}

SessionRow session_row(const json& record) {
    SessionRow row;
    row.label = short_session_id(session_id_of(record));
    row.status =
        has_field(record, "connection_status") ? shown(record.at("connection_status")) : "UNKNOWN";
    row.gpu = gpu_text(record);
    row.renter = renter_text(record);
    return row;
}

}  // namespace kestrova::agent

/*
 * Turns one backend session record, or a list of them, into SessionRecord values. read_session
 * throws for a record whose id is missing or null. It reads the other fields leniently: a missing
 * field becomes an unset optional, empty text or port 0. read_session_list reads records in order
 * and stops at the first one that throws, keeping the records read before it.
 */
#include "backend/session_record.h"

#include <algorithm>
#include <stdexcept>

#include "backend/json_rules.h"

namespace kestrova::backend {
namespace {

using nlohmann::json;

// Guards the at() calls below, which would throw for a missing key.
bool has_field(const json& object, const char* field) {
    return object.is_object() && object.contains(field);
}

// A field as it stands: text unchanged, numbers in their short form, null as nothing.
std::string shown(const json& value) {
    return value.is_null() ? std::string() : json_rules::plain_text(value);
}

// nullopt only when the key is absent; a present null field gives an empty string.
std::optional<std::string> field_text(const json& object, const char* field) {
    if (!has_field(object, field)) {
        return std::nullopt;
    }
    return shown(object.at(field));
}

// A value handed to the tunnel command; empty when the field is empty.
std::string set_text(const json& record, const char* field) {
    return json_rules::is_set(record, field) ? json_rules::plain_text(record.at(field))
                                             : std::string();
}

std::optional<std::string> gpu_name_of(const json& record) {
    // A nested gpu object takes precedence: if it lacks gpu_name the result is nullopt, even when
    // the record also has a top-level gpu_name.
    if (has_field(record, "gpu") && record.at("gpu").is_object()) {
        return field_text(record.at("gpu"), "gpu_name");
    }
    return field_text(record, "gpu_name");
}

// The renter's user (first name, else user name) wins over `renter_name`; a renter whose user
// is empty or names neither is unknown.
std::optional<std::string> renter_name_of(const json& record) {
    if (has_field(record, "renter") && record.at("renter").is_object()) {
        const json& renter = record.at("renter");
        // Copied, not referenced, so that a missing user can become a local null json.
        const json user = renter.contains("user") ? renter.at("user") : json();
        // An empty user ends the search; the top-level renter_name is not consulted.
        if (json_rules::is_empty_value(user)) {
            return std::nullopt;
        }
        if (user.is_object()) {
            // first_name is tried before username, and the first one that is set wins.
            for (const char* field : {"first_name", "username"}) {
                if (json_rules::is_set(user, field)) {
                    return shown(user.at(field));
                }
            }
            // A user object that names neither also gives nullopt, again without falling back to
            // renter_name.
            return std::nullopt;
        }
    }
    // Reached when there is no renter object, or when the renter's user is set but is not an
    // object.
    return field_text(record, "renter_name");
}

}  // namespace

int relay_port_of(const json& ssh_port) {
    long long value = 0;
    if (ssh_port.is_number_integer()) {
        value = ssh_port.get<long long>();
    } else if (ssh_port.is_string()) {
        const auto& text = ssh_port.get_ref<const std::string&>();
        // At most five digits keeps stoll in range and refuses signs and spaces: "2222" gives
        // 2222, "70000" passes here and is refused below, and "-1" or " 22" give 0.
        if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char ch) {
                return ch >= '0' && ch <= '9';
            })) {
            return 0;
        }
        value = std::stoll(text);
    }
    // Floats and booleans leave value at 0, so they also give 0.
    return value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
}

SessionRecord read_session(const json& record) {
    // This is the only check that throws here, and read_session_list depends on it to stop.
    if (!has_field(record, "id") || record.at("id").is_null()) {
        throw std::runtime_error("Session record without 'id'");
    }
    SessionRecord session;
    session.id = json_rules::plain_text(record.at("id"));
    session.connection_status = field_text(record, "connection_status");
    session.gpu_name = gpu_name_of(record);
    session.renter_name = renter_name_of(record);
    session.relay.host = set_text(record, "ssh_host");
    session.relay.port =
        json_rules::is_set(record, "ssh_port") ? relay_port_of(record.at("ssh_port")) : 0;
    session.relay.user = set_text(record, "ssh_username");
    // named is decided from the raw fields, so an ssh_port that is set but unusable still gives
    // named true with port 0.
    session.relay.named =
        json_rules::is_set(record, "ssh_host") && json_rules::is_set(record, "ssh_port");
    const auto status = record.find("status");
    // Compares against the exact string ACTIVE; a status that is not a string compares unequal.
    session.active = status != record.end() && *status == "ACTIVE";
    return session;
}

SessionList read_session_list(const json& items) {
    SessionList list;
    for (const auto& item : items) {
        try {
            list.records.push_back(read_session(item));
        } catch (const std::exception& error) {
            list.error = error.what();
            // Records after the failing one are dropped, not skipped.
            break;
        }
    }
    return list;
}

}  // namespace kestrova::backend

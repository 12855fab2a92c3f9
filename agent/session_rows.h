#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrova::agent {

// One row of the session list: the shortened id and the three value columns.
struct SessionRow {
    std::string label;
    std::string status;
    std::string gpu;
    std::string renter;
};

// The row that the session list shows for one pending-session record.
SessionRow session_row(const nlohmann::json& record);

// The session's id as text. Throws std::runtime_error for a record without `id`.
std::string session_id_of(const nlohmann::json& record);

// The first 8 characters of a session id (all of it when shorter).
std::string short_session_id(const std::string& session_id);

}  // namespace kestrova::agent

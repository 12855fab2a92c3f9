#pragma once

#include <string>

#include "backend/session_record.h"

namespace kestrova::agent {

// One row of the session list: the shortened id and the three value columns.
struct SessionRow {
    std::string label;
    std::string status;
    std::string gpu;
    std::string renter;
};

// The row that the session list shows for one pending session.
SessionRow session_row(const backend::SessionRecord& session);

// The first 8 characters of a session id (all of it when shorter).
std::string short_session_id(const std::string& session_id);

}  // namespace kestrova::agent

/*
 * Turns a backend session record into a session-list row: an 8-character id label, with
 * placeholder text for each unset field.
 */
#include "agent/session_rows.h"

#include "host/utf8_text.h"

namespace kestrova::agent {

std::string short_session_id(const std::string& session_id) {
    return text::first_characters(session_id, 8);
}

SessionRow session_row(const backend::SessionRecord& session) {
    SessionRow row;
    row.label = short_session_id(session.id);
    row.status = session.connection_status.value_or("UNKNOWN");
    row.gpu = session.gpu_name.value_or("Unknown");
    row.renter = session.renter_name.value_or("Unknown");
    return row;
}

}  // namespace kestrova::agent

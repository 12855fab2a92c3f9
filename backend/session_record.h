#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Session records as the backend lists them, read once here into what the agent uses: nothing
// beyond this file picks a session record apart.
namespace kestrova::backend {

// Where the renter's side of a session's tunnel is: the relay's host, port and user.
struct RelayAddress {
    std::string host;  // empty when the record has none
    int port = 0;      // 0 when the record's port is missing or unusable
    std::string user;  // empty: ssh's own default user
    // Both ssh_host and ssh_port were given: a tunnel is worth trying (a bad value is refused by
    // the tunnel itself).
    bool named = false;
};

struct SessionRecord {
    std::string id;
    // What the session list shows; unset when the record does not say.
    std::optional<std::string> connection_status;
    std::optional<std::string> gpu_name;
    std::optional<std::string> renter_name;
    RelayAddress relay;
    // The backend took the session's start (status "ACTIVE"): it holds the renter's password.
    bool active = false;
};

// One record. Throws std::runtime_error for a record without an `id`.
SessionRecord read_session(const nlohmann::json& record);

// A list's records, read in order up to the first that cannot be read: the records before it
// are still served, and `error` says what was wrong with it.
struct SessionList {
    std::vector<SessionRecord> records;
    std::string error;  // empty when every record was read
};
SessionList read_session_list(const nlohmann::json& items);

// A record's `ssh_port`, given as a JSON integer or as decimal digits in text; 0 (which the tunnel
// refuses) for anything else or for a number outside 1-65535.
int relay_port_of(const nlohmann::json& ssh_port);

}  // namespace kestrova::backend

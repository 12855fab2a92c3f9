#pragma once

#include <string>
#include <vector>

// The session containers that the Docker engine holds, whatever run of the program started them.
namespace kestrova::host {

struct SessionContainer {
    std::string id;        // the full id
    std::string name;      // "sess-…" (earlier versions: "sess-" and 8 characters of the id)
    bool running = false;  // or paused
    // The whole session id from the container's label; empty for containers of earlier versions,
    // which carry none.
    std::string session_id;
};

// Every container named "sess-…". Throws process::ProcessError when docker cannot be run, and
// std::runtime_error when it refuses.
std::vector<SessionContainer> list_session_containers();

// Parses the listing's lines ("{id}\t{name}\t{state}\t{label as JSON}", the last field possibly
// missing); lines that do not fit are skipped.
std::vector<SessionContainer> parse_session_container_list(const std::string& listing);

// The container of `session_id` among `containers`: the one labelled with it, else the one named
// after it (container_name). Null when there is none.
const SessionContainer* find_session_container(const std::vector<SessionContainer>& containers,
                                               const std::string& session_id);

// Starts a stopped session container again. Throws process::ProcessError when docker cannot be
// run, and std::runtime_error when it refuses.
void start_session_container(const std::string& container_id);

// The loopback port on which a running session container's SSH server is published. Throws
// process::ProcessError when docker cannot be run, and std::runtime_error when there is none.
int published_ssh_port(const std::string& container_id);

// The port of "docker port"'s answer ("127.0.0.1:20001", one line per address); 0 when it names
// none on the loopback address.
int parse_published_port(const std::string& answer);

}  // namespace kestrova::host

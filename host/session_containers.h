#pragma once

#include <string>
#include <vector>

// The session containers that the Docker engine holds, whatever run of the program started them.
namespace kestrova::host {

struct SessionContainer {
    std::string id;    // the full id
    std::string name;  // "sess-" and 8 characters
    bool running = false;
};

// Every container named "sess-…". Throws process::ProcessError when docker cannot be run, and
// std::runtime_error when it refuses.
std::vector<SessionContainer> list_session_containers();

// Parses the listing's lines; lines that are not three tab-separated fields are skipped.
std::vector<SessionContainer> parse_session_container_list(const std::string& listing);

}  // namespace kestrova::host

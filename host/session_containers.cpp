#include "host/session_containers.h"

#include <sstream>
#include <stdexcept>

#include "host/docker_commands.h"

namespace kestrova::host {

std::vector<SessionContainer> parse_session_container_list(const std::string& listing) {
    std::vector<SessionContainer> containers;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto first_tab = line.find('\t');
        const auto second_tab =
            first_tab == std::string::npos ? first_tab : line.find('\t', first_tab + 1);
        if (second_tab == std::string::npos || first_tab == 0) {
            continue;
        }
        SessionContainer container;
        container.id = line.substr(0, first_tab);
        container.name = line.substr(first_tab + 1, second_tab - first_tab - 1);
        container.running = line.substr(second_tab + 1) == "running";
        // The name filter matches anywhere in older engines; only the prefix counts here.
        if (container.name.rfind("sess-", 0) == 0) {
            containers.push_back(container);
        }
    }
    return containers;
}

std::vector<SessionContainer> list_session_containers() {
    process::RunOptions options;
    options.time_limit = docker::container_command_time_limit;
    const auto result = process::run(docker::session_container_list(), options);
    if (result.exit_code != 0) {
        throw std::runtime_error("docker ps exited with code " + std::to_string(result.exit_code) +
                                 ": " + result.standard_error);
    }
    return parse_session_container_list(result.standard_output);
}

}  // namespace kestrova::host

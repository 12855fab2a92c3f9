/*
 * Finds, reads and drives the engine's session containers through the docker client. A listing is
 * parsed into id, name, running state and label, and a session is then matched first by label,
 * then by name. Starting a container and asking for its published SSH port go through the same
 * time-limited runner. A non-zero exit becomes std::runtime_error carrying docker's error text,
 * while process::ProcessError from the runner passes through.
 */
#include "host/session_containers.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "host/docker_commands.h"
#include "host/session_image.h"

namespace kestrova::host {

std::vector<SessionContainer> parse_session_container_list(const std::string& listing) {
    std::vector<SessionContainer> containers;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // A trailing carriage return from CRLF output would otherwise stay in the state or label
        // field and spoil the comparisons below.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto first_tab = line.find('\t');
        const auto second_tab =
            first_tab == std::string::npos ? first_tab : line.find('\t', first_tab + 1);
        // A line needs an id, a name and a state: "abc\tsess-x" has no second tab, and
        // "\tsess-x\trunning" has an empty id, so both are skipped.
        if (second_tab == std::string::npos || first_tab == 0) {
            continue;
        }
        const auto third_tab = line.find('\t', second_tab + 1);
        SessionContainer container;
        container.id = line.substr(0, first_tab);
        container.name = line.substr(first_tab + 1, second_tab - first_tab - 1);
        // Without a fourth field third_tab is npos and the length stays huge, so the state runs to
        // the line's end: "abc\tsess-x\trunning" gives "running".
        const std::string state = line.substr(second_tab + 1, third_tab - second_tab - 1);
        // A paused container (over its disk limit) is not to be started again: it counts as
        // running.
        container.running = state == "running" || state == "paused";
        if (third_tab != std::string::npos) {
            // Parsing without exceptions turns bad JSON into a discarded value; that, or a label
            // printed as null, is not a string and drops the whole line.
            const auto label = nlohmann::json::parse(line.substr(third_tab + 1), nullptr, false);
            if (!label.is_string()) {
                continue;
            }
            container.session_id = label.get<std::string>();
        }
        // The name filter matches anywhere in older engines; only the prefix counts here.
        if (container.name.rfind("sess-", 0) == 0) {
            containers.push_back(container);
        }
    }
    return containers;
}

const SessionContainer* find_session_container(const std::vector<SessionContainer>& containers,
                                               const std::string& session_id) {
    // An empty id would otherwise match every unlabelled container in the first loop.
    if (session_id.empty()) {
        return nullptr;
    }
    for (const auto& container : containers) {
        if (container.session_id == session_id) {
            return &container;
        }
    }
    // Only a container without a label may go by its name: a labelled one belongs to its label.
    for (const auto& container : containers) {
        if (container.session_id.empty() && container.name == container_name(session_id)) {
            return &container;
        }
    }
    return nullptr;
}

std::vector<SessionContainer> list_session_containers() {
    process::RunOptions options;
    options.time_limit = docker::container_command_time_limit;
    const auto result = process::run(docker::session_container_list(), options);
    // A non-zero exit is reported with docker's own error text.
    if (result.exit_code != 0) {
        throw std::runtime_error("docker ps exited with code " + std::to_string(result.exit_code) +
                                 ": " + result.standard_error);
    }
    return parse_session_container_list(result.standard_output);
}

namespace {

// Starting a container and asking for its port share the engine's container time limit.
process::RunResult run_container_command(const process::Command& command) {
    process::RunOptions options;
    options.time_limit = docker::container_command_time_limit;
    return process::run(command, options);
}

}  // namespace

void start_session_container(const std::string& container_id) {
    const auto result = run_container_command(docker::start_container(container_id));
    if (result.exit_code != 0) {
        throw std::runtime_error("docker start exited with code " +
                                 std::to_string(result.exit_code) + ": " + result.standard_error);
    }
}

int parse_published_port(const std::string& answer) {
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string prefix = "127.0.0.1:";
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string digits = line.substr(prefix.size());
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int port = std::stoi(digits);
        if (port >= 1 && port <= 65535) {
            return port;
        }
    }
    return 0;
}

int published_ssh_port(const std::string& container_id) {
    const auto result = run_container_command(docker::published_ssh_port(container_id));
    // A refused command and an answer without a loopback port end in the same error, whose docker
    // text may then be empty.
    const int port = result.exit_code == 0 ? parse_published_port(result.standard_output) : 0;
    if (port == 0) {
        throw std::runtime_error("the container's SSH port is not published: " +
                                 result.standard_error);
    }
    return port;
}

}  // namespace kestrova::host

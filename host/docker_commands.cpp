#include "host/docker_commands.h"

namespace kestrova::docker {

process::Command build_image(const std::string& tag, const std::string& directory) {
    return {session_client, "build", "-t", tag, directory};
}

process::Command remove_container(const std::string& name_or_id) {
    return {session_client, "rm", "-f", name_or_id};
}

process::Command run_session_container(int host_port, const std::string& name,
                                       const std::string& tag, bool with_gpus,
                                       const std::string& session_id,
                                       const host::ContainerOptions& options) {
    // Published on the loopback address only: renters come in through the relay tunnel, which
    // connects there. Never pulled: the image is the one built here, not whatever a registry
    // holds under its name. No restart policy: the isolation rules do not outlive a reboot, so
    // the agent puts them back before it starts a session's container again.
    process::Command command{session_client,
                             "run",
                             "-d",
                             "--pull=never",
                             "-p",
                             "127.0.0.1:" + std::to_string(host_port) + ":22",
                             "--name",
                             name,
                             "--label",
                             std::string(session_label) + "=" + session_id,
                             tag};
    // Options go before the image.
    command.insert(command.end() - 1, options.arguments.begin(), options.arguments.end());
    if (with_gpus) {
        command.insert(command.end() - 1, {"--gpus", options.gpus});
    }
    return command;
}

process::Command set_password_in_container(const std::string& container_id) {
    return {session_client, "exec", "-i", container_id, "chpasswd"};
}

process::Command start_container(const std::string& container_id) {
    return {session_client, "start", container_id};
}

process::Command published_ssh_port(const std::string& container_id) {
    return {session_client, "port", container_id, "22/tcp"};
}

process::Command client_version(const std::string& client) {
    return {client, "--version"};
}

process::Command engine_version(const std::string& client) {
    return {client, "version"};
}

process::Command engine_info(const std::string& client) {
    return {client, "info"};
}

process::Command engine_info_json(const std::string& client) {
    return {client, "info", "--format", "{{json .}}"};
}

process::Command container_list(const std::string& client) {
    return {client, "ps"};
}

}  // namespace kestrova::docker

namespace kestrova::docker {

process::Command session_container_list() {
    return {session_client, "ps", "-a", "--no-trunc", "--filter", "name=^sess-", "--format",
            // As JSON, so that no character of an id can break the line apart.
            std::string("{{.ID}}\t{{.Names}}\t{{.State}}\t{{json (.Label \"") + session_label +
                "\")}}"};
}

}  // namespace kestrova::docker

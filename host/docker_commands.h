#pragma once

#include <chrono>
#include <string>

#include "host/container_options.h"
#include "host/process_runner.h"

// Every command line that the program gives the Docker client, and how long each may take.
// The session commands name the client "docker" (looked up on the search path when they start);
// the readiness tests pass the client they resolved themselves.
namespace kestrova::docker {

inline constexpr const char* session_client = "docker";

// Bounds so that a hung client or engine cannot hold up its caller forever. A first build
// downloads the base image and packages, so it gets far longer than the rest.
inline constexpr std::chrono::minutes build_time_limit{30};
inline constexpr std::chrono::minutes container_command_time_limit{2};  // run, rm, exec
inline constexpr std::chrono::seconds client_version_time_limit{30};    // "--version"
inline constexpr std::chrono::seconds engine_probe_time_limit{5};       // "version", "info", "ps"

// "build" "-t" {tag} {directory}: exit code 0 means built.
process::Command build_image(const std::string& tag, const std::string& directory);

// "rm" "-f" {container}: by name before a start, by id in teardown; the outcome is not used.
process::Command remove_container(const std::string& name_or_id);

// "run" "-d" "--pull=never" "-p" "127.0.0.1:{host_port}:22" "--name"
// {name} "--label"
// "{session_label}={session_id}" {tag}: prints the new container's id. `with_gpus` adds "--gpus"
// {options.gpus} before the tag: the container gets the GPU; the options' arguments come before
// the tag as well.
process::Command run_session_container(int host_port, const std::string& name,
                                       const std::string& tag, bool with_gpus,
                                       const std::string& session_id,
                                       const host::ContainerOptions& options = {});

// "exec" "-i" {container id} "chpasswd": the "user:password" line goes to standard input.
// "start" {container id}: a stopped container runs again, its files and password as they were.
process::Command start_container(const std::string& container_id);
// "port" {container id} "22/tcp": where the container's SSH server is published ("127.0.0.1:N").
process::Command published_ssh_port(const std::string& container_id);
process::Command set_password_in_container(const std::string& container_id);

// "--version": a one-line version text when the client is installed.
process::Command client_version(const std::string& client);

// "version", "info" and "ps": answer with exit code 0 when the client can reach its engine;
// "version" also prints "Server:" then.
process::Command engine_version(const std::string& client);
process::Command engine_info(const std::string& client);
process::Command container_list(const std::string& client);

// "info" with the engine's whole description as one JSON object (runtimes, CDI directories).
process::Command engine_info_json(const std::string& client);

}  // namespace kestrova::docker

namespace kestrova::docker {

// The label that carries a session container's whole session id.
inline constexpr const char* session_label = "kestrova.session-id";

// "ps" "-a" listing every container whose name begins "sess-", one per line as
// "{full id}\t{name}\t{state}\t{session label as a JSON string}".
process::Command session_container_list();

}  // namespace kestrova::docker

#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/container_options.h"

// The session container: its image (Ubuntu 22.04 with an SSH server and the renters' account
// `kestuser`), a free local port for its SSH server, its start, and its per-session password.
// Nothing here logs or keeps state; every Docker command goes through the process runner.
namespace kestrova::host {

inline constexpr const char* session_image_tag = "kestrova/session:latest";
inline constexpr int default_first_port = 20000;
inline constexpr int default_end_port = 30000;  // not included
inline constexpr int fallback_port = 22222;

// The account's password inside the image, until a container start replaces it: the build
// setting, or, when that is empty, a random value chosen once per program run.
const std::string& initial_password();

// The 13 lines of the session image's Dockerfile, each ended by the platform's line ending.
std::string dockerfile_text();

// Writes the Dockerfile into "docker/session" under platform::program_data_directory (beside a
// program built here; the user's own folder for an installed one) and returns that directory.
// Throws std::filesystem::filesystem_error when the directory cannot be created; a file that
// cannot be written is passed over (the build then uses whatever the directory holds).
std::filesystem::path ensure_dockerfiles();

// Builds the image, once more when the first build fails, and returns its tag. A failed build is
// not reported here: it shows when the container start fails. Throws only when the Dockerfile's
// directory cannot be created or the second build cannot be started.
std::string build_session_image();

// The first port in [first_port, end_port) that can be bound on 127.0.0.1, or 22222 (untested)
// when none can. Throws std::system_error when no socket can be created.
int _choose_free_port(int first_port = default_first_port, int end_port = default_end_port);

// "sess-", the first 8 characters of the session id that Docker allows in a name, "-" and 12
// hexadecimal digits of the SHA-256 of the whole id: ids that share a beginning (time-ordered
// ids do) get containers of their own, and every id gives a valid name.
std::string container_name(const std::string& session_id);

struct LaunchResult {
    std::string container_id;
    int host_port = 0;
    // Why the engine refused the GPU that was asked for, so that the container runs without it;
    // empty when it has the GPU or none was asked for.
    std::string gpu_refusal;
};

// Every failure of a container start carries the text "launch_container error: {error}".
class LaunchError : public std::runtime_error {
  public:
    explicit LaunchError(const std::string& error)
        : std::runtime_error("launch_container error: " + error) {}
};

// Starts the session's container (replacing one of the same name), labelled with the session id
// (docker::session_label), with its SSH port published on
// `host_port` (0: a free one is chosen), and gives `kestuser` the session password through
// chpasswd's standard input. With `request_gpu` the container is given the machine's GPUs; when
// the engine cannot do that (no GPU device driver), the same container starts without them and
// the result says why. `options` adds limits, capabilities and the network to the start, and names
// the GPU to ask for. Throws LaunchError.
LaunchResult launch_container(const std::string& image, int host_port, const std::string& password,
                              const std::string& session_id, bool request_gpu,
                              const ContainerOptions& options = {});

// 12 characters drawn uniformly from a-z, A-Z and 0-9 by the system's secure random source.
std::string generate_password();

// Gives the container's login account `password` (through standard input). Throws
// process::ProcessError when docker cannot be run or times out, std::runtime_error when the
// change fails.
void set_session_password(const std::string& container_id, const std::string& password);

}  // namespace kestrova::host

#include "host/session_image.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>
#include <fstream>
#include <limits>
#include <string_view>

#include "build_settings.h"
#include "host/docker_commands.h"
#include "host/platform.h"
#include "host/process_runner.h"

namespace kestrova::host {
namespace {

constexpr std::string_view password_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t session_password_length = 12;
// Long enough that nobody guesses it in the moment before a session sets its own.
constexpr std::size_t generated_initial_password_length = 24;

// Characters drawn independently and uniformly: values of the top partial block are redrawn,
// since folding them onto the alphabet would favour its first characters.
std::string random_text(std::size_t length) {
    constexpr quint64 range = quint64{std::numeric_limits<quint32>::max()} + 1;
    constexpr quint64 usable = range - range % password_alphabet.size();
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
        const quint64 value = QRandomGenerator::system()->generate();
        if (value < usable) {
            text += password_alphabet[value % password_alphabet.size()];
        }
    }
    return text;
}

// The password sits inside single quotes of a shell command in the Dockerfile.
std::string single_quoted_content(const std::string& text) {
    std::string escaped;
    for (const char ch : text) {
        if (ch == '\'') {
            escaped += "'\\''";
        } else {
            escaped += ch;
        }
    }
    return escaped;
}

std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string trimmed(const std::string& text) {
    constexpr const char* white_space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(white_space);
    return text.substr(first, last - first + 1);
}

// Runs a container command whose answer is not used. That it could not be started at all is
// still a failure of the caller; how it ended (code, time limit, garbled output) is not.
void run_ignoring_outcome(const process::Command& command, const process::RunOptions& options) {
    try {
        process::run(command, options);
    } catch (const process::ProcessError& error) {
        if (error.kind() == process::ProcessError::Kind::not_found ||
            error.kind() == process::ProcessError::Kind::cannot_start) {
            throw;
        }
    }
}

// What the engine answers when it cannot hand a container the GPU: no device driver for the GPU
// capability, a client without the option, or NVIDIA's runtime hook failing on this machine.
constexpr std::string_view gpu_refusal_markers[] = {
    "could not select device driver",
    "unknown flag: --gpus",
    "nvidia-container-cli",
    "unknown or invalid runtime name: nvidia",
};

// The line of a refused start's error text that names a GPU refusal; empty for other refusals.
std::string gpu_refusal_line(const std::string& standard_error) {
    std::size_t start = 0;
    while (start < standard_error.size()) {
        const auto end = std::min(standard_error.find('\n', start), standard_error.size());
        const std::string line = trimmed(standard_error.substr(start, end - start));
        for (const auto marker : gpu_refusal_markers) {
            if (line.find(marker) != std::string::npos) {
                return line;
            }
        }
        start = end + 1;
    }
    return {};
}

// The backend would be handed a password that does not open the account, so the start fails; the
// container is of no use to anyone and goes with it.
[[noreturn]] void remove_unusable(const std::string& container_id,
                                  const process::RunOptions& options, const std::string& failure) {
    try {
        process::run(docker::remove_container(container_id), options);
    } catch (const process::ProcessError&) {
        // Left behind: the session's next start takes it up and sets a password again.
    }
    throw std::runtime_error(failure);
}

process::RunOptions container_command_options() {
    process::RunOptions options;
    options.time_limit = docker::container_command_time_limit;
    return options;
}

}  // namespace

const std::string& initial_password() {
    static const std::string password = [] {
        const std::string configured = build_settings::initial_password;
        return configured.empty() ? random_text(generated_initial_password_length) : configured;
    }();
    return password;
}

std::string dockerfile_text() {
    const std::string lines[] = {
        "FROM ubuntu:22.04",
        "ENV DEBIAN_FRONTEND=noninteractive",
        "RUN apt-get update \\",
        "    && apt-get install -y openssh-server sudo python3 \\",
        "    && rm -rf /var/lib/apt/lists/* \\",
        "    && mkdir -p /var/run/sshd",
        "# Create user",
        "RUN useradd -m -s /bin/bash kestuser && echo 'kestuser:" +
            single_quoted_content(initial_password()) + "' | chpasswd && adduser kestuser sudo",
        "# Enable password auth",
        R"(RUN sed -i 's/^#\?PasswordAuthentication.*/PasswordAuthentication yes/' /etc/ssh/sshd_config \)",
        R"(    && sed -i 's/^#\?PermitRootLogin.*/PermitRootLogin prohibit-password/' /etc/ssh/sshd_config)",
        "EXPOSE 22",
        R"(CMD ["/usr/sbin/sshd","-D"])",
    };
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += platform::text_line_ending();
    }
    return text;
}

std::filesystem::path ensure_dockerfiles() {
    const std::filesystem::path directory =
        std::filesystem::u8path(platform::program_data_directory()) / "docker" / "session";
    std::filesystem::create_directories(directory);
    // Binary mode: the line endings are already the platform's and must not be doubled.
    std::ofstream file(directory / "Dockerfile", std::ios::binary | std::ios::trunc);
    file << dockerfile_text();
    return directory;
}

std::string build_session_image() {
    const auto command = docker::build_image(session_image_tag, utf8_path(ensure_dockerfiles()));
    process::RunOptions options;
    options.time_limit = docker::build_time_limit;
    options.capture_output = false;

    int exit_code = 0;
    try {
        exit_code = process::run(command, options).exit_code;
    } catch (const process::ProcessError&) {
        return session_image_tag;  // not started or timed out: no second build
    }
    if (exit_code != 0) {
        run_ignoring_outcome(command, options);
    }
    return session_image_tag;
}

int _choose_free_port(int first_port, int end_port) {
    for (int port = first_port; port < end_port; ++port) {
        if (platform::can_bind_loopback_port(port)) {
            return port;
        }
    }
    return fallback_port;
}

std::string container_name(const std::string& session_id) {
    constexpr std::size_t readable_length = 8;
    constexpr int hash_digits = 12;
    std::string readable;
    for (const char ch : session_id) {
        if (readable.size() == readable_length) {
            break;
        }
        const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                             (ch >= '0' && ch <= '9') || ch == '_' || ch == '.' || ch == '-';
        if (allowed) {
            readable += ch;
        }
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(session_id), QCryptographicHash::Sha256)
            .toHex()
            .left(hash_digits);
    return "sess-" + readable + "-" + digest.toStdString();
}

void set_session_password(const std::string& container_id, const std::string& password) {
    // Through standard input only: a command line can be read by every user of the machine.
    auto options = container_command_options();
    options.standard_input = "kestuser:" + password + "\n";
    const auto changed = process::run(docker::set_password_in_container(container_id), options);
    if (changed.exit_code != 0) {
        throw std::runtime_error("setting the session password failed: " + changed.standard_error);
    }
}

LaunchResult launch_container(const std::string& image, int host_port, const std::string& password,
                              const std::string& session_id, bool request_gpu,
                              const ContainerOptions& container_options) {
    try {
        if (host_port == 0) {
            host_port = _choose_free_port();
        }
        const std::string name = container_name(session_id);
        const auto options = container_command_options();

        // A container of this name left by an earlier start of the same session goes first.
        run_ignoring_outcome(docker::remove_container(name), options);

        auto started =
            process::run(docker::run_session_container(host_port, name, image, request_gpu,
                                                       session_id, container_options),
                         options);
        std::string gpu_refusal;
        if (request_gpu && started.exit_code != 0) {
            gpu_refusal = gpu_refusal_line(started.standard_error);
            if (!gpu_refusal.empty()) {
                // The refused start may have created the container, which now holds the name.
                run_ignoring_outcome(docker::remove_container(name), options);
                started = process::run(docker::run_session_container(host_port, name, image, false,
                                                                     session_id, container_options),
                                       options);
            }
        }
        const std::string container_id = trimmed(started.standard_output);
        if (started.exit_code != 0 || container_id.empty()) {
            throw std::runtime_error("docker run failed: " + started.standard_error);
        }

        try {
            set_session_password(container_id, password);
        } catch (const process::ProcessError& error) {
            if (error.kind() == process::ProcessError::Kind::not_found ||
                error.kind() == process::ProcessError::Kind::cannot_start) {
                throw;
            }
            remove_unusable(container_id, options,
                            std::string("setting the session password failed: ") + error.what());
        } catch (const std::runtime_error& error) {
            remove_unusable(container_id, options, error.what());
        }
        return {container_id, host_port, gpu_refusal};
    } catch (const LaunchError&) {
        throw;
    } catch (const std::exception& error) {
        throw LaunchError(error.what());
    }
}

std::string generate_password() {
    return random_text(session_password_length);
}

}  // namespace kestrova::host

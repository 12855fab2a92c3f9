#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/platform.h"
#include "host/process_runner.h"
#include "readiness/windows_paths.h"

// How the readiness checks run their commands and see this machine.
namespace kestrova::readiness {

// Output captured and decoded strictly, line ends turned into line feeds, ended at the limit.
inline process::RunResult run_captured(
    const process::Command& command, std::optional<std::chrono::milliseconds> time_limit,
    process::TextEncoding encoding = process::TextEncoding::utf16le_or_system_code_page) {
    process::RunOptions options;
    options.time_limit = time_limit;
    options.encoding = encoding;
    options.universal_newlines = true;
    // wsl.exe writes its listings in UTF-16 unless asked for UTF-8, and UTF-16 read in the code
    // page never matches a distribution's name; other programs ignore the variable. The inbox
    // wsl.exe of many Windows 10 installs ignores it too, so its UTF-16 is recognised by shape.
    options.extra_environment = {{"WSL_UTF8", "1"}};
    return process::run(command, options);
}

inline std::optional<std::string> system_environment(const std::string& name) {
    return platform::environment_variable(name.c_str());
}

inline bool system_path_exists(const std::string& path) {
    return platform::path_exists(path);
}

inline std::optional<std::string> system_find_executable(const std::string& name) {
    return platform::find_executable(name);
}

// The Docker client the readiness checks use: Docker Desktop's own when it is not on the path.
inline std::string docker_program() {
    return resolve_docker_program(system_find_executable, system_path_exists);
}

}  // namespace kestrova::readiness

#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

// Where the readiness checks look for the Windows programs they run. Pure functions: the
// environment, the file-exists test and the search-path lookup are handed in, so the rules can be
// exercised on any system.
namespace kestrova::readiness {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
using PathTest = std::function<bool(const std::string& path)>;
using ExecutableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Joins with the Windows separator the way the system's own join does: no separator after an
// empty part or after a part that already ends in one.
std::string join_windows_path(std::initializer_list<std::string> parts);

// Replaces each %name% whose variable is set by its value; unset names stay as written.
std::string expand_environment_references(const std::string& text,
                                          const EnvironmentLookup& environment);

// wsl.exe under SystemRoot (C:\Windows when unset): Sysnative first, which a 32-bit process
// needs to reach the 64-bit program, then System32.
std::array<std::string, 2> wsl_program_candidates(const EnvironmentLookup& environment);

// The first candidate that exists, else the plain name "wsl" for the search path.
std::string resolve_wsl_program(const EnvironmentLookup& environment, const PathTest& exists);

// Docker Desktop's usual install places, in the order they are tried; %LocalAppData% expanded
// when set.
std::array<std::string, 3> docker_desktop_paths(const EnvironmentLookup& environment);

inline constexpr const char* program_files_docker_client =
    R"(C:\Program Files\Docker\Docker\resources\bin\docker.exe)";

// "docker" from the search path, else the client Docker Desktop installs, else the plain name.
std::string resolve_docker_program(const ExecutableLookup& find_on_path, const PathTest& exists);

}  // namespace kestrova::readiness

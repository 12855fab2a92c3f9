/*
 * Builds the places where the Windows programs wsl.exe and Docker are looked for, from an injected
 * environment lookup, file-exists test and search-path lookup. Paths are glued with
 * join_windows_path and %name% references are filled in by expand_environment_references. The two
 * resolvers return the first candidate the injected test accepts, and otherwise a bare program
 * name for the search path to find.
 */
#include "readiness/windows_paths.h"

namespace kestrova::readiness {
namespace {

// Root used when SystemRoot is not set.
constexpr const char* default_system_root = R"(C:\Windows)";

// Either slash counts, so a root given as "D:/Win/" gets no backslash added.
bool ends_in_separator(const std::string& text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

}  // namespace

std::string join_windows_path(std::initializer_list<std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) {
        // Example: {"C:\Windows", "System32", "wsl.exe"} gives C:\Windows\System32\wsl.exe; an
        // empty first part adds nothing, and an empty middle part adds one backslash that the next
        // part then reuses.
        if (!joined.empty() && !ends_in_separator(joined)) {
            joined += '\\';
        }
        joined += part;
    }
    return joined;
}

std::string expand_environment_references(const std::string& text,
                                          const EnvironmentLookup& environment) {
    std::string expanded;
    std::size_t position = 0;
    // Trace with A set to 1: "%A%x%B" replaces "%A%" by "1", then finds no closing % after index 4
    // and breaks, so the tail "x%B" is copied and the result is "1x%B".
    while (position < text.size()) {
        const std::size_t open = text.find('%', position);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            break;
        }
        expanded.append(text, position, open - position);
        const std::string name = text.substr(open + 1, close - open - 1);
        // "%%" has an empty name, which is never looked up and stays as "%%".
        const auto value = name.empty() ? std::nullopt : environment(name);
        if (value) {
            expanded += *value;
        } else {
            // An unset reference is kept with both percent signs, and its closing % is not reused
            // as the opening of the next reference.
            expanded.append(text, open, close - open + 1);
        }
        position = close + 1;
    }
    // Copies everything after the last closed pair, including an unmatched %.
    expanded.append(text, position, std::string::npos);
    return expanded;
}

std::array<std::string, 2> wsl_program_candidates(const EnvironmentLookup& environment) {
    // A root that already ends in a backslash gets no second one, because of the join rule.
    const std::string root = environment("SystemRoot").value_or(default_system_root);
    return {join_windows_path({root, "Sysnative", "wsl.exe"}),
            join_windows_path({root, "System32", "wsl.exe"})};
}

std::string resolve_wsl_program(const EnvironmentLookup& environment, const PathTest& exists) {
    for (const std::string& candidate : wsl_program_candidates(environment)) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    // Neither candidate exists: the bare name leaves the search path to the process launcher.
    return "wsl";
}

std::array<std::string, 3> docker_desktop_paths(const EnvironmentLookup& environment) {
    return {
        R"(C:\Program Files\Docker\Docker\Docker Desktop.exe)",
        expand_environment_references(R"(%LocalAppData%\Docker\Docker\Docker Desktop.exe)",
                                      environment),
        R"(C:\Program Files (x86)\Docker\Docker\Docker Desktop.exe)",
    };
}

std::string resolve_docker_program(const ExecutableLookup& find_on_path, const PathTest& exists) {
    // A search-path hit is returned exactly as the lookup gave it, before any fixed path is
    // tested.
    if (auto found = find_on_path("docker")) {
        return *found;
    }
    if (exists(program_files_docker_client)) {
        return program_files_docker_client;
    }
    return "docker";
}

}  // namespace kestrova::readiness

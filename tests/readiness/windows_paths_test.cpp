/*
 * GoogleTest cases for the pure path helpers: the wsl.exe candidates under SystemRoot and their
 * resolution, %NAME% expansion, the Docker Desktop install paths and resolution of the docker
 * client. Each helper takes its environment lookup and its file-existence or search-path test as
 * functions. The tests pass small lambdas over fixed maps and sets, so no real environment or disk
 * is consulted.
 */
#include "readiness/windows_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kestrova::readiness {
namespace {

// An unset name gives nullopt, which is kept apart from a name set to an empty string, as the
// "Empty" case needs.
EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
    return
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            if (found == variables.end()) {
                return std::nullopt;
            }
            return found->second;
        };
}

// True only for exact string matches against the given set.
PathTest existing(std::set<std::string> paths) {
    return [paths = std::move(paths)](const std::string& path) { return paths.contains(path); };
}

// An unset SystemRoot defaults to C:\Windows. Sysnative is always the first candidate and System32
// the second.
TEST(WslProgram, CandidatesFollowSystemRootAndDefaultToCWindows) {
    EXPECT_EQ(wsl_program_candidates(environment_of({})),
              (std::array<std::string, 2>{R"(C:\Windows\Sysnative\wsl.exe)",
                                          R"(C:\Windows\System32\wsl.exe)"}));
    EXPECT_EQ(wsl_program_candidates(environment_of({{"SystemRoot", R"(D:\WINNT)"}})),
              (std::array<std::string, 2>{R"(D:\WINNT\Sysnative\wsl.exe)",
                                          R"(D:\WINNT\System32\wsl.exe)"}));
    // A root that already ends in a separator gets no second one.
    EXPECT_EQ(wsl_program_candidates(environment_of({{"SystemRoot", R"(E:\)"}}))[1],
              R"(E:\System32\wsl.exe)");
}

// Sysnative wins when both exist. When neither exists the plain name "wsl" is returned, leaving
// the choice to the search path.
TEST(WslProgram, FirstExistingCandidateWinsElseThePlainName) {
    const auto environment = environment_of({});
    EXPECT_EQ(resolve_wsl_program(environment, existing({R"(C:\Windows\Sysnative\wsl.exe)",
                                                         R"(C:\Windows\System32\wsl.exe)"})),
              R"(C:\Windows\Sysnative\wsl.exe)");
    EXPECT_EQ(resolve_wsl_program(environment, existing({R"(C:\Windows\System32\wsl.exe)"})),
              R"(C:\Windows\System32\wsl.exe)");
    EXPECT_EQ(resolve_wsl_program(environment, existing({})), "wsl");
}

// Only set names are replaced. An unknown reference stays as written, percent signs included, and
// scanning goes on after it, so "%Missing%x%LocalAppData%" still expands its second reference. A
// lone "%" and "%%" are unchanged, and a name set to empty expands to nothing.
TEST(EnvironmentReferences, SetNamesExpandAndOthersStayAsWritten) {
    const auto environment =
        environment_of({{"LocalAppData", R"(C:\Users\ana\AppData\Local)"}, {"Empty", ""}});
    struct Case {
        const char* text;
        const char* expanded;
    };
    const Case cases[] = {
        {R"(%LocalAppData%\Docker)", R"(C:\Users\ana\AppData\Local\Docker)"},
        {R"(%Missing%\Docker)", R"(%Missing%\Docker)"},
        {R"(%Missing%x%LocalAppData%)", R"(%Missing%xC:\Users\ana\AppData\Local)"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"a%Empty%b", "ab"},
        {"no references", "no references"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(expand_environment_references(item.text, environment), item.expanded)
            << item.text;
    }
}

// Three install locations in fixed order. The LocalAppData one keeps its literal reference when
// the variable is unset.
TEST(DockerDesktop, PathsInOrderWithLocalAppDataExpandedOnlyWhenSet) {
    EXPECT_EQ(
        docker_desktop_paths(environment_of({{"LocalAppData", R"(C:\Users\ana\AppData\Local)"}})),
        (std::array<std::string, 3>{
            R"(C:\Program Files\Docker\Docker\Docker Desktop.exe)",
            R"(C:\Users\ana\AppData\Local\Docker\Docker\Docker Desktop.exe)",
            R"(C:\Program Files (x86)\Docker\Docker\Docker Desktop.exe)"}));
    EXPECT_EQ(docker_desktop_paths(environment_of({}))[1],
              R"(%LocalAppData%\Docker\Docker\Docker Desktop.exe)");
}

// The search-path lookup wins, then the Docker resources\bin path under Program Files, and
// otherwise the plain name "docker".
TEST(DockerProgram, SearchPathThenProgramFilesThenPlainName) {
    const auto on_path = [](const std::string& name) -> std::optional<std::string> {
        return name == "docker" ? std::optional<std::string>(R"(C:\bin\docker.exe)") : std::nullopt;
    };
    const auto nowhere = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    const auto program_files =
        existing({R"(C:\Program Files\Docker\Docker\resources\bin\docker.exe)"});

    EXPECT_EQ(resolve_docker_program(on_path, program_files), R"(C:\bin\docker.exe)");
    EXPECT_EQ(resolve_docker_program(nowhere, program_files),
              R"(C:\Program Files\Docker\Docker\resources\bin\docker.exe)");
    EXPECT_EQ(resolve_docker_program(nowhere, existing({})), "docker");
}

}  // namespace
}  // namespace kestrova::readiness

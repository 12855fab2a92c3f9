/*
 * Scans /proc for the processes whose command line, with its NUL separators turned into blanks,
 * contains a given substring, and returns their ids.
 */
#include "tests/support/process_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrova::testing {

std::vector<pid_t> processes_with(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names under /proc are process directories; entries such as self or
        // sys are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // cmdline ends each argument with a NUL byte, so blanks let a needle span two arguments,
        // for example "sshd -D". A process that has already ended yields an empty string and does
        // not match.
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(needle) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

}  // namespace kestrova::testing

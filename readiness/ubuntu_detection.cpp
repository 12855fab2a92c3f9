#include <array>
#include <exception>

#include "app/agent_gui.h"
#include "readiness/detection_text.h"
#include "readiness/readiness_commands.h"
#include "readiness/windows_paths.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr auto wsl_time_limit = 10s;
constexpr auto distribution_time_limit = 8s;

constexpr std::array<const char*, 6> distribution_names = {
    "Ubuntu", "Ubuntu-22.04", "Ubuntu-20.04", "ubuntu", "ubuntu-22.04", "ubuntu-20.04"};
constexpr std::array<const char*, 2> list_flags = {"--list", "-l"};

}  // namespace

bool AgentGUI::_check_ubuntu() {
    try {
        using Method = bool (AgentGUI::*)();
        const std::array<Method, 4> methods = {
            &AgentGUI::_check_ubuntu_quiet_list, &AgentGUI::_check_ubuntu_verbose_list,
            &AgentGUI::_check_ubuntu_command, &AgentGUI::_check_ubuntu_specific};
        for (std::size_t index = 0; index < methods.size(); ++index) {
            const std::string number = std::to_string(index + 1);
            try {
                if ((this->*methods[index])()) {
                    _log("[SUCCESS] Ubuntu detected using method " + number);
                    return true;
                }
            } catch (const std::exception& error) {
                _log("Method " + number + " failed: " + error.what());
            }
        }
        _log("[ERROR] Ubuntu distribution not found with any method");
        return false;
    } catch (const std::exception& error) {
        _log(std::string("[ERROR] Unable to query WSL distributions: ") + error.what());
        return false;
    }
}

// Failures of the command reach the caller, which reports them per method.
bool AgentGUI::_check_ubuntu_quiet_list() {
    const auto result = readiness::run_captured({_wsl_cmd(), "-l", "-q"}, wsl_time_limit);
    if (result.exit_code != 0) {
        return false;
    }
    const auto lines = readiness::non_empty_trimmed_lines(result.standard_output);
    for (const std::string& line : lines) {
        if (readiness::mentions_ubuntu(line)) {
            _log("Ubuntu found in quiet list: " + readiness::quoted_list(lines));
            return true;
        }
    }
    return false;
}

// Failures of the command reach the caller, which reports them per method.
bool AgentGUI::_check_ubuntu_verbose_list() {
    const auto result = readiness::run_captured({_wsl_cmd(), "-l", "-v"}, wsl_time_limit);
    if (result.exit_code != 0) {
        return false;
    }
    // Some WSL versions print this listing on standard error.
    const std::string& text =
        result.standard_output.empty() ? result.standard_error : result.standard_output;
    if (readiness::mentions_ubuntu(text)) {
        _log("Ubuntu found in verbose list");
        return true;
    }
    return false;
}

bool AgentGUI::_check_ubuntu_command() {
    for (const char* name : distribution_names) {
        try {
            const auto result = readiness::run_captured(
                {_wsl_cmd(), "-d", name, "--", "lsb_release", "-a"}, distribution_time_limit);
            if (result.exit_code == 0 && readiness::mentions_ubuntu(result.standard_output)) {
                _log(std::string("Ubuntu command check successful for ") + name);
                return true;
            }
        } catch (const std::exception&) {
            // A distribution that does not answer is simply not this one.
        }
    }
    return false;
}

bool AgentGUI::_check_ubuntu_specific() {
    try {
        const auto status = readiness::run_captured({_wsl_cmd(), "--status"}, wsl_time_limit);
        if (status.exit_code == 0 && readiness::mentions_ubuntu(status.standard_output)) {
            _log("Ubuntu found in WSL status");
            return true;
        }
    } catch (const std::exception&) {
        // WSL that cannot even report its status will not list distributions either.
        return false;
    }
    for (const char* flag : list_flags) {
        try {
            const auto result = readiness::run_captured({_wsl_cmd(), flag}, wsl_time_limit);
            if (result.exit_code == 0 && readiness::mentions_ubuntu(result.standard_output)) {
                _log(std::string("Ubuntu found with flag ") + flag);
                return true;
            }
        } catch (const std::exception&) {
            // Try the other spelling of the flag.
        }
    }
    return false;
}

std::string AgentGUI::_wsl_cmd() {
    return readiness::resolve_wsl_program(readiness::system_environment,
                                          readiness::system_path_exists);
}

void AgentGUI::_debug_wsl_installations() {
    try {
        const std::array<process::Command, 3> commands = {
            process::Command{"wsl", "--list", "--verbose"},
            process::Command{"wsl", "--list"},
            process::Command{"wsl", "-l", "-v"},
        };
        for (std::size_t index = 0; index < commands.size(); ++index) {
            const process::Command& command = commands[index];
            try {
                const auto result =
                    readiness::run_captured(command, wsl_time_limit, process::TextEncoding::utf8);
                _log("WSL command " + std::to_string(index + 1) + " (" +
                     process::command_text(command) + "):");
                _log("  Return code: " + std::to_string(result.exit_code));
                _log("  Output: " + readiness::trimmed(result.standard_output));
                if (!result.standard_error.empty()) {
                    _log("  Error: " + readiness::trimmed(result.standard_error));
                }
            } catch (const std::exception& error) {
                _log(std::string("  Exception: ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        _log(std::string("Debug failed: ") + error.what());
    }
}

}  // namespace kestrova

/*
 * Runs up to four wsl.exe probes in a fixed order until one reports Ubuntu, writing every finding
 * and failure to the shared report through log. check owns the order and numbering: each probe
 * returns true, returns false, or throws, and a throw is logged as that method's failure before
 * the next probe runs. Every probe locates the program anew through wsl_program, which resolves
 * the path from the live environment and file system. debug_installations is separate from check:
 * it only logs the raw return code and output of three listings, whatever they contain.
 */
#include "readiness/ubuntu_detection.h"

#include <array>
#include <exception>

#include "readiness/detection_text.h"
#include "readiness/readiness_commands.h"
#include "readiness/windows_paths.h"

namespace kestrova::readiness {
namespace {

using namespace std::chrono_literals;

// Each wsl listing or status call is given 10 s, and each per-name lsb_release call 8 s;
// distribution_command runs up to six of the latter.
constexpr auto wsl_time_limit = 10s;
constexpr auto distribution_time_limit = 8s;

// Tried in this order, both capitalisations, so the first name whose lsb_release output mentions
// Ubuntu ends the search.
constexpr std::array<const char*, 6> distribution_names = {
    "Ubuntu", "Ubuntu-22.04", "Ubuntu-20.04", "ubuntu", "ubuntu-22.04", "ubuntu-20.04"};
// Both spellings of the list flag, tried in this order by status_and_flags.
constexpr std::array<const char*, 2> list_flags = {"--list", "-l"};

}  // namespace

// The outer catch only sees exceptions raised outside the per-method try, for example by logging
// itself; it reports them as a query failure and gives false.
bool UbuntuDetection::check() {
    try {
        using Method = bool (UbuntuDetection::*)();
        const std::array<Method, 4> methods = {
            &UbuntuDetection::quiet_list, &UbuntuDetection::verbose_list,
            &UbuntuDetection::distribution_command, &UbuntuDetection::status_and_flags};
        // index + 1 numbers the methods 1 to 4 in the log; a method that returns false moves on
        // silently, one that throws is logged and the loop still goes on.
        for (std::size_t index = 0; index < methods.size(); ++index) {
            const std::string number = std::to_string(index + 1);
            try {
                if ((this->*methods[index])()) {
                    log("[SUCCESS] Ubuntu detected using method " + number);
                    return true;
                }
            } catch (const std::exception& error) {
                log("Method " + number + " failed: " + error.what());
            }
        }
        log("[ERROR] Ubuntu distribution not found with any method");
        return false;
    } catch (const std::exception& error) {
        log(std::string("[ERROR] Unable to query WSL distributions: ") + error.what());
        return false;
    }
}

// Failures of the command reach the caller, which reports them per method.
bool UbuntuDetection::quiet_list() {
    // A nonzero exit means not found and returns false; only an exception from run_captured is
    // reported by check.
    const auto result = run_captured({wsl_program(), "-l", "-q"}, wsl_time_limit);
    if (result.exit_code != 0) {
        return false;
    }
    // Each non-empty trimmed line is tested on its own, and on a hit the whole list is logged
    // quoted, not just the matching line.
    const auto lines = non_empty_trimmed_lines(result.standard_output);
    for (const std::string& line : lines) {
        if (mentions_ubuntu(line)) {
            log("Ubuntu found in quiet list: " + quoted_list(lines));
            return true;
        }
    }
    return false;
}

// Failures of the command reach the caller, which reports them per method.
bool UbuntuDetection::verbose_list() {
    const auto result = run_captured({wsl_program(), "-l", "-v"}, wsl_time_limit);
    if (result.exit_code != 0) {
        return false;
    }
    // Some WSL versions print this listing on standard error.
    const std::string& text =
        result.standard_output.empty() ? result.standard_error : result.standard_output;
    if (mentions_ubuntu(text)) {
        log("Ubuntu found in verbose list");
        return true;
    }
    return false;
}

bool UbuntuDetection::distribution_command() {
    for (const char* name : distribution_names) {
        // Each name has its own try, so an exception for one name, such as a timeout, is swallowed
        // and the next name is still tried; this method never throws from its commands.
        try {
            const auto result = run_captured({wsl_program(), "-d", name, "--", "lsb_release", "-a"},
                                             distribution_time_limit);
            if (result.exit_code == 0 && mentions_ubuntu(result.standard_output)) {
                log(std::string("Ubuntu command check successful for ") + name);
                return true;
            }
        } catch (const std::exception&) {
            // A distribution that does not answer is simply not this one.
        }
    }
    return false;
}

bool UbuntuDetection::status_and_flags() {
    try {
        // If the status call itself throws, the flag listings are skipped and the method returns
        // false without a log line, so check records no failure for method 4.
        const auto status = run_captured({wsl_program(), "--status"}, wsl_time_limit);
        if (status.exit_code == 0 && mentions_ubuntu(status.standard_output)) {
            log("Ubuntu found in WSL status");
            return true;
        }
    } catch (const std::exception&) {
        // WSL that cannot even report its status will not list distributions either.
        return false;
    }
    // Reached when status ran but did not mention Ubuntu, including when it exited nonzero.
    for (const char* flag : list_flags) {
        try {
            const auto result = run_captured({wsl_program(), flag}, wsl_time_limit);
            if (result.exit_code == 0 && mentions_ubuntu(result.standard_output)) {
                log(std::string("Ubuntu found with flag ") + flag);
                return true;
            }
        } catch (const std::exception&) {
            // Try the other spelling of the flag.
        }
    }
    return false;
}

// Not cached: every probe call repeats the environment lookup and the existence tests.
std::string UbuntuDetection::wsl_program() {
    return resolve_wsl_program(system_environment, system_path_exists);
}

void UbuntuDetection::debug_installations() {
    try {
        // Uses the bare name "wsl" rather than wsl_program, and decodes output as UTF-8, whereas
        // the probes pass no encoding to run_captured.
        const std::array<process::Command, 3> commands = {
            process::Command{"wsl", "--list", "--verbose"},
            process::Command{"wsl", "--list"},
            process::Command{"wsl", "-l", "-v"},
        };
        for (std::size_t index = 0; index < commands.size(); ++index) {
            const process::Command& command = commands[index];
            try {
                const auto result =
                    run_captured(command, wsl_time_limit, process::TextEncoding::utf8);
                log("WSL command " + std::to_string(index + 1) + " (" +
                    process::command_text(command) + "):");
                log("  Return code: " + std::to_string(result.exit_code));
                log("  Output: " + trimmed(result.standard_output));
                // Standard error is logged only when non-empty; standard output is always logged,
                // trimmed.
                if (!result.standard_error.empty()) {
                    log("  Error: " + trimmed(result.standard_error));
                }
            } catch (const std::exception& error) {
                log(std::string("  Exception: ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        log(std::string("Debug failed: ") + error.what());
    }
}

}  // namespace kestrova::readiness

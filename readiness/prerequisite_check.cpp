/*
 * Runs the Windows prerequisite check: WSL answering, an Ubuntu distribution found by ubuntu_, and
 * Docker both installed and running, each shown on its label, then a verdict that needs all of
 * them. When Docker is installed but idle, the check tries to start Docker Desktop, first from its
 * known install paths and then through the Windows service, and polls the engine up to six times
 * with docker_start_pause_ before each test. Every external command goes through run_captured with
 * its own time limit, and the helpers turn most failures into false plus a log line. An exception
 * that still escapes ends the check with a logged error and no verdict.
 */
#include <exception>
#include <thread>
#include <vector>

#include "readiness/detection_text.h"
#include "readiness/readiness_commands.h"
#include "readiness/status_names.h"
#include "readiness/windows_paths.h"
#include "readiness/windows_readiness.h"

namespace kestrova::readiness {
namespace {

using namespace std::chrono_literals;

constexpr auto wsl_time_limit = 10s;
constexpr auto docker_engine_time_limit = 5s;
constexpr auto service_start_time_limit = 10s;
// Asking the client for its version needs no engine and answers at once; the bound only keeps
// a hung client from holding a check forever.
constexpr auto docker_version_time_limit = 60s;
// With the default 5000 ms pause, six tests give Docker Desktop about 30 s, plus each test's own
// docker commands, up to three of 5 s each.
constexpr int docker_start_tests = 6;
constexpr auto names = status_names(platform::HostSystem::windows);

// Joins items with ", " between them; no items give empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item;
    }
    return text;
}

}  // namespace

void WindowsReadiness::check() {
    try {
        log("Checking system prerequisites...");

        // WSL and Ubuntu are checked and labelled before Docker, so their labels appear even while
        // the Docker start loop is still waiting.
        const bool wsl_ok = wsl_answers();
        report_.status(StatusLabel::wsl, names.wsl_status, wsl_ok);

        const bool ubuntu_ok = ubuntu_.check();
        report_.status(StatusLabel::ubuntu, names.ubuntu_status, ubuntu_ok);

        const bool installed = docker_installed();
        // Short-circuit: the engine is only asked when the client was found.
        bool running = installed && docker_running();

        if (installed && !running) {
            log("Docker installed but not running. Attempting to start...");
            if (start_docker_desktop()) {
                log("Waiting for Docker Desktop to fully start...");
                // Each test comes after a pause, so the first test happens one pause after the
                // start request, and a success ends the loop early.
                for (int test = 1; test <= docker_start_tests; ++test) {
                    std::this_thread::sleep_for(docker_start_pause_);
                    log("Checking Docker status... (" + std::to_string(test) + "/" +
                        std::to_string(docker_start_tests) + ")");
                    if (docker_running()) {
                        log("[SUCCESS] Docker Desktop is now running");
                        running = true;
                        break;
                    }
                }
                // After all six tests fail, running stays false and the Docker label and verdict
                // say so.
                if (!running) {
                    log("[WARNING] Docker Desktop may still be starting up");
                }
            }
        }
        report_.status(StatusLabel::docker, names.docker_status, running);

        const bool all_present = wsl_ok && ubuntu_ok && installed && running;
        if (all_present) {
            log("[SUCCESS] All prerequisites satisfied");
            report_.verdict(true);
            return;
        }

        log("[ERROR] Some prerequisites are missing");
        std::vector<std::string> missing;
        if (!wsl_ok) {
            missing.emplace_back("WSL2");
        }
        if (!ubuntu_ok) {
            missing.emplace_back("Ubuntu");
        }
        // An installed but idle Docker is listed as "Docker (start it)", not as missing. Example:
        // WSL ok, no Ubuntu, Docker idle gives "Missing: Ubuntu, Docker (start it)", followed by
        // the Ubuntu debug info.
        if (!installed) {
            missing.emplace_back("Docker Desktop");
        } else if (!running) {
            missing.emplace_back("Docker (start it)");
        }
        log("[WARNING] Missing: " + joined(missing));
        // debug_installations runs only when WSL answers but ubuntu_ finds no Ubuntu.
        if (wsl_ok && !ubuntu_ok) {
            log("[WARNING] WSL2 detected but Ubuntu not found. Debug info:");
            ubuntu_.debug_installations();
        }
        report_.verdict(false);
    } catch (const std::exception& error) {
        log(std::string("Error checking prerequisites: ") + error.what());
    } catch (...) {
        log("Error checking prerequisites: unknown error");
    }
}

// A nonzero exit or any exception from run_captured counts as WSL absent.
bool WindowsReadiness::wsl_answers() {
    try {
        return run_captured({"wsl", "--list", "--verbose"}, wsl_time_limit).exit_code == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool WindowsReadiness::docker_running() {
    try {
        // Tries version, info and ps in turn, and the first that shows the engine answering
        // decides. A nonzero exit or a ProcessError moves to the next word; a version without a
        // server section logs a warning and moves on too.
        for (const char* word : {"version", "info", "ps"}) {
            try {
                const auto result =
                    run_captured({docker_program(), word}, docker_engine_time_limit);
                if (result.exit_code != 0) {
                    continue;
                }
                // info and ps reach the engine, so a zero exit from either means it answers.
                if (std::string(word) != "version") {
                    log("[SUCCESS] Docker Desktop is running");
                    return true;
                }
                // The client answers "version" on its own; only a Server section means the
                // engine answered too.
                if (result.standard_output.find("Server:") != std::string::npos) {
                    log("[SUCCESS] Docker Desktop is fully running");
                    return true;
                }
                log("[WARNING] Docker client available but server not ready");
            } catch (const process::ProcessError& error) {
                log(std::string("Docker command ") + word + " failed: " + error.what());
            }
        }
        return false;
    } catch (const std::exception& error) {
        log(std::string("Docker check failed: ") + error.what());
        return false;
    }
}

// A Docker program that exists but cannot be started is not handled here: the caller ends.
bool WindowsReadiness::docker_installed() {
    // A not_found ProcessError counts as Docker absent; any other kind is rethrown to check's
    // catch, which logs it and sends no verdict.
    try {
        const auto result =
            run_captured({docker_program(), "--version"}, docker_version_time_limit);
        // A nonzero exit also falls through to "not installed".
        if (result.exit_code == 0) {
            log("[SUCCESS] Docker installed: " + trimmed(result.standard_output));
            return true;
        }
    } catch (const process::ProcessError& error) {
        if (error.kind() != process::ProcessError::Kind::not_found) {
            throw;
        }
    }
    log("[ERROR] Docker not installed");
    return false;
}

bool WindowsReadiness::start_docker_desktop() {
    try {
        // Install paths are tried in order: missing ones are skipped, a failed launch is logged
        // and the next path is tried, and the first launch returns true without waiting for the
        // engine.
        for (const std::string& path : docker_desktop_paths(system_environment)) {
            if (!system_path_exists(path)) {
                continue;
            }
            log("Starting Docker Desktop: " + path);
            try {
                process::start_in_new_console(path);
                log("[SUCCESS] Docker Desktop startup initiated");
                return true;
            } catch (const std::exception& error) {
                log("Failed to start Docker Desktop at " + path + ": " + error.what());
            }
        }

        // Reached when no install path exists or every launch failed.
        log("Trying to start Docker service...");
        try {
            // net.exe writes in the console's (OEM) code page, not the ANSI one.
            const auto result =
                run_captured({"net", "start", "com.docker.service"}, service_start_time_limit,
                             process::TextEncoding::console_code_page);
            // A zero exit only means the service started; the poll loop in check still decides
            // whether the engine answers.
            if (result.exit_code == 0) {
                log("[SUCCESS] Docker service started");
                return true;
            }
            log("Failed to start Docker service: " + result.standard_error);
        } catch (const process::ProcessError& error) {
            log(std::string("Failed to start Docker service: ") + error.what());
        }
        log("[ERROR] Could not start Docker Desktop automatically");
        return false;
    } catch (const std::exception& error) {
        log(std::string("Unable to auto-start Docker Desktop: ") + error.what());
        return false;
    }
}

}  // namespace kestrova::readiness

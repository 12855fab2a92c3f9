#include <QPushButton>
#include <exception>
#include <thread>
#include <vector>

#include "app/agent_gui.h"
#include "app/first_paint_gate.h"
#include "readiness/detection_text.h"
#include "readiness/linux_readiness.h"
#include "readiness/readiness_commands.h"
#include "readiness/windows_paths.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr auto wsl_time_limit = 10s;
constexpr auto docker_engine_time_limit = 5s;
constexpr auto service_start_time_limit = 10s;
// Asking the client for its version needs no engine and answers at once; the bound only keeps
// a hung client from holding a check forever.
constexpr auto docker_version_time_limit = 60s;
constexpr int docker_start_tests = 6;
constexpr int refresh_reenable_delay_ms = 2000;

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

void AgentGUI::_check_prerequisites() {
    // The start-up check's commands wait for the window to be drawn first; later checks find
    // the gate open.
    FirstPaintGate::Waiter first_paint = first_paint_->waiter();
    start_background([this, first_paint] {
        first_paint.wait(std::chrono::seconds(2));
        check_in_thread();
    });
}

void AgentGUI::check_in_thread() {
    if (options().readiness_host == platform::HostSystem::linux_host) {
        readiness::LinuxReadiness(*this).check();
        return;
    }
    try {
        _log("Checking system prerequisites...");

        const bool wsl_ok = _check_wsl();
        post([this, wsl_ok] { _update_status(wsl_status, "WSL2", wsl_ok); });

        const bool ubuntu_ok = _check_ubuntu();
        post([this, ubuntu_ok] { _update_status(ubuntu_status, "Ubuntu", ubuntu_ok); });

        const bool docker_installed = _check_docker_installed();
        bool docker_running = docker_installed && _check_docker();

        if (docker_installed && !docker_running) {
            _log("Docker installed but not running. Attempting to start...");
            if (_start_docker_desktop()) {
                _log("Waiting for Docker Desktop to fully start...");
                for (int test = 1; test <= docker_start_tests; ++test) {
                    std::this_thread::sleep_for(options().docker_start_pause);
                    _log("Checking Docker status... (" + std::to_string(test) + "/" +
                         std::to_string(docker_start_tests) + ")");
                    if (_check_docker()) {
                        _log("[SUCCESS] Docker Desktop is now running");
                        docker_running = true;
                        break;
                    }
                }
                if (!docker_running) {
                    _log("[WARNING] Docker Desktop may still be starting up");
                }
            }
        }
        post([this, docker_running] { _update_status(docker_status, "Docker", docker_running); });

        // Overlapping checks share the flag; this check acts on its own verdict.
        const bool all_present = wsl_ok && ubuntu_ok && docker_installed && docker_running;
        prereq_ok = all_present;
        if (all_present) {
            _log("[SUCCESS] All prerequisites satisfied");
            post([this] { _enable_login(); });
            return;
        }

        _log("[ERROR] Some prerequisites are missing");
        std::vector<std::string> missing;
        if (!wsl_ok) {
            missing.emplace_back("WSL2");
        }
        if (!ubuntu_ok) {
            missing.emplace_back("Ubuntu");
        }
        if (!docker_installed) {
            missing.emplace_back("Docker Desktop");
        } else if (!docker_running) {
            missing.emplace_back("Docker (start it)");
        }
        _log("[WARNING] Missing: " + joined(missing));
        if (wsl_ok && !ubuntu_ok) {
            _log("[WARNING] WSL2 detected but Ubuntu not found. Debug info:");
            _debug_wsl_installations();
        }
        post([this] { _show_setup_button(); });
    } catch (const std::exception& error) {
        _log(std::string("Error checking prerequisites: ") + error.what());
    } catch (...) {
        _log("Error checking prerequisites: unknown error");
    }
}

bool AgentGUI::_check_wsl() {
    try {
        return readiness::run_captured({"wsl", "--list", "--verbose"}, wsl_time_limit).exit_code ==
               0;
    } catch (const std::exception&) {
        return false;
    }
}

bool AgentGUI::_check_docker() {
    try {
        for (const char* word : {"version", "info", "ps"}) {
            try {
                const auto result =
                    readiness::run_captured({_docker_cmd(), word}, docker_engine_time_limit);
                if (result.exit_code != 0) {
                    continue;
                }
                if (std::string(word) != "version") {
                    _log("[SUCCESS] Docker Desktop is running");
                    return true;
                }
                // The client answers "version" on its own; only a Server section means the
                // engine answered too.
                if (result.standard_output.find("Server:") != std::string::npos) {
                    _log("[SUCCESS] Docker Desktop is fully running");
                    return true;
                }
                _log("[WARNING] Docker client available but server not ready");
            } catch (const process::ProcessError& error) {
                _log(std::string("Docker command ") + word + " failed: " + error.what());
            }
        }
        return false;
    } catch (const std::exception& error) {
        _log(std::string("Docker check failed: ") + error.what());
        return false;
    }
}

std::string AgentGUI::_docker_cmd() {
    return readiness::resolve_docker_program(readiness::system_find_executable,
                                             readiness::system_path_exists);
}

// A Docker program that exists but cannot be started is not handled here: the caller ends.
bool AgentGUI::_check_docker_installed() {
    try {
        const auto result =
            readiness::run_captured({_docker_cmd(), "--version"}, docker_version_time_limit);
        if (result.exit_code == 0) {
            _log("[SUCCESS] Docker installed: " + readiness::trimmed(result.standard_output));
            return true;
        }
    } catch (const process::ProcessError& error) {
        if (error.kind() != process::ProcessError::Kind::not_found) {
            throw;
        }
    }
    _log("[ERROR] Docker not installed");
    return false;
}

bool AgentGUI::_start_docker_desktop() {
    try {
        for (const std::string& path :
             readiness::docker_desktop_paths(readiness::system_environment)) {
            if (!readiness::system_path_exists(path)) {
                continue;
            }
            _log("Starting Docker Desktop: " + path);
            try {
                process::start_in_new_console(path);
                _log("[SUCCESS] Docker Desktop startup initiated");
                return true;
            } catch (const std::exception& error) {
                _log("Failed to start Docker Desktop at " + path + ": " + error.what());
            }
        }

        _log("Trying to start Docker service...");
        try {
            // net.exe writes in the console's (OEM) code page, not the ANSI one.
            const auto result = readiness::run_captured({"net", "start", "com.docker.service"},
                                                        service_start_time_limit,
                                                        process::TextEncoding::console_code_page);
            if (result.exit_code == 0) {
                _log("[SUCCESS] Docker service started");
                return true;
            }
            _log("Failed to start Docker service: " + result.standard_error);
        } catch (const process::ProcessError& error) {
            _log(std::string("Failed to start Docker service: ") + error.what());
        }
        _log("[ERROR] Could not start Docker Desktop automatically");
        return false;
    } catch (const std::exception& error) {
        _log(std::string("Unable to auto-start Docker Desktop: ") + error.what());
        return false;
    }
}

void AgentGUI::_refresh_prerequisites() {
    refresh_prereq_button->setEnabled(false);
    try {
        start_background([this] { refresh_in_thread(); });
    } catch (...) {
        // No worker will re-enable the button, so do it here before reporting.
        refresh_prereq_button->setEnabled(true);
        throw;
    }
}

void AgentGUI::refresh_in_thread() {
    try {
        _log("Refreshing prerequisites check...");
        _check_prerequisites();
    } catch (const std::exception& error) {
        _log(std::string("Error checking prerequisites: ") + error.what());
    } catch (...) {
        _log("Error checking prerequisites: unknown error");
    }
    post([this] { refresh_prereq_button->setEnabled(true); }, refresh_reenable_delay_ms);
}

}  // namespace kestrova

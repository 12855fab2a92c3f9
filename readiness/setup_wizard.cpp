/*
 * Runs the Windows setup wizard. It requests the WSL features through an elevated PowerShell,
 * installs Ubuntu-22.04 through wsl when ubuntu_ finds none, opens the Docker Desktop page when
 * the client is missing, and logs the engine state, then asks for a new check. Each installer step
 * catches its own ProcessError, so a failure there is logged and the wizard goes on; anything else
 * ends the wizard with "Setup failed". The new check runs on its own thread, and the wizard
 * finishes without waiting for it.
 */
#include <exception>

#include "build_settings.h"
#include "readiness/readiness_commands.h"
#include "readiness/windows_readiness.h"

namespace kestrova::readiness {
namespace {

using namespace std::chrono_literals;

// Bounds the wait for the outer PowerShell that raises the administrator prompt.
constexpr auto feature_request_time_limit = 60s;
// The Ubuntu install gets three minutes before its run is ended.
constexpr auto ubuntu_install_time_limit = 180s;
constexpr const char* wizard_distribution = "Ubuntu-22.04";

// Asks Windows, behind the administrator prompt, for the two features WSL 2 needs and makes it
// the default version. Only the outer PowerShell is waited for.
constexpr const char* feature_request_command =
    "Start-Process PowerShell -Verb RunAs -ArgumentList \"-NoProfile -ExecutionPolicy Bypass "
    "dism /online /enable-feature /featurename:Microsoft-Windows-Subsystem-Linux /all "
    "/norestart; dism /online /enable-feature /featurename:VirtualMachinePlatform /all "
    "/norestart; wsl --set-default-version 2\"";

// The installers show their progress and may ask questions, so on Windows they get a console
// window of their own (the agent, started from its window, has none to lend them).
void run_not_captured(const process::Command& command, std::chrono::milliseconds time_limit) {
    process::RunOptions options;
    // Output is not captured, so the installer writes to its own console window.
    options.capture_output = false;
    options.own_console_window = true;
    options.time_limit = time_limit;
    // The result is discarded, so only a thrown ProcessError reaches the caller; a nonzero exit
    // passes unreported.
    process::run(command, options);
}

}  // namespace

void WindowsReadiness::set_up() {
    try {
        report_.progress("Setting up environment...");
        log("=== Environment Setup Wizard ===");

        log("Enabling WSL and Virtual Machine Platform features (requires Administrator)…");
        try {
            run_not_captured({"powershell", "-NoProfile", "-Command", feature_request_command},
                             feature_request_time_limit);
            log("Requested WSL feature enable. A reboot may be required.");
        } catch (const process::ProcessError& error) {
            log(std::string("Could not auto-enable WSL features: ") + error.what());
        }

        // Ubuntu is checked again here, not taken from an earlier check, so a distribution added
        // since then is not installed twice.
        if (!ubuntu_.check()) {
            log("Installing Ubuntu 22.04… (this may open a system window)");
            try {
                run_not_captured(
                    {UbuntuDetection::wsl_program(), "--install", "-d", wizard_distribution},
                    ubuntu_install_time_limit);
                log("Ubuntu 22.04 installation initiated. Complete initialization on first launch "
                    "if prompted.");
            } catch (const process::ProcessError& error) {
                log(std::string("Could not auto-install Ubuntu 22.04: ") + error.what());
                log("Open Microsoft Store and install 'Ubuntu 22.04 LTS' manually.");
                // Windows builds open the store app link first; every build then opens the store
                // web page.
                if constexpr (platform::is_windows) {
                    report_.open_address(build_settings::store_app_link);
                }
                report_.open_address(build_settings::store_web_page);
            }
        }

        // docker_installed can rethrow a ProcessError of another kind, which ends the wizard
        // through the outer catches.
        if (!docker_installed()) {
            log("Opening Docker Desktop download page…");
            report_.open_address(build_settings::docker_desktop_page);
            log("Download and install Docker Desktop. When finished, start Docker Desktop.");
        }

        log("Ensuring Docker Desktop is running…");
        // Its result is not used; the call only logs the engine's state, and the check below
        // decides again.
        docker_running();

        log("Make sure Docker Desktop is set to use WSL 2 backend and Ubuntu-22.04 is enabled "
            "under Resources > WSL Integration.");

        log("Re-checking prerequisites…");
        report_.check_again();

        log("Setup wizard finished.");
        report_.progress("Setup completed");
    } catch (const std::exception& error) {
        log(std::string("Setup wizard error: ") + error.what());
        report_.progress("Setup failed");
    } catch (...) {
        log("Setup wizard error: unknown error");
        report_.progress("Setup failed");
    }
}

}  // namespace kestrova::readiness

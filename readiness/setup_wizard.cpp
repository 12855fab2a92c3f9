#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <exception>

#include "app/agent_gui.h"
#include "app/window_layout.h"
#include "build_settings.h"
#include "readiness/address_opener.h"
#include "readiness/linux_readiness.h"
#include "readiness/readiness_commands.h"

namespace kestrova {
namespace {

using readiness::open_address;

using namespace std::chrono_literals;

constexpr auto feature_request_time_limit = 60s;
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
    options.capture_output = false;
    options.own_console_window = true;
    options.time_limit = time_limit;
    process::run(command, options);
}

}  // namespace

void AgentGUI::_show_setup_button() {
    if (setup_button != nullptr) {
        return;
    }
    setup_button = new QPushButton(QStringLiteral("Setup Environment"), status_frame);
    setup_button->setObjectName(QStringLiteral("setup_button"));
    layout::place(status_grid, setup_button, {0, 4}, layout::Sticky::left, {10, 0}, {});
    setup_button->show();
    connect_button(setup_button, &AgentGUI::_run_setup_wizard);
}

void AgentGUI::_run_setup_wizard() {
    start_background([this] { wizard_in_thread(); });
}

void AgentGUI::wizard_in_thread() {
    if (options().readiness_host == platform::HostSystem::linux_host) {
        readiness::LinuxReadiness(*this).set_up();
        return;
    }
    try {
        post([this] { progress_var.set("Setting up environment..."); });
        _log("=== Environment Setup Wizard ===");

        _log("Enabling WSL and Virtual Machine Platform features (requires Administrator)…");
        try {
            run_not_captured({"powershell", "-NoProfile", "-Command", feature_request_command},
                             feature_request_time_limit);
            _log("Requested WSL feature enable. A reboot may be required.");
        } catch (const process::ProcessError& error) {
            _log(std::string("Could not auto-enable WSL features: ") + error.what());
        }

        if (!_check_ubuntu()) {
            _log("Installing Ubuntu 22.04… (this may open a system window)");
            try {
                run_not_captured({_wsl_cmd(), "--install", "-d", wizard_distribution},
                                 ubuntu_install_time_limit);
                _log(
                    "Ubuntu 22.04 installation initiated. Complete initialization on first launch "
                    "if prompted.");
            } catch (const process::ProcessError& error) {
                _log(std::string("Could not auto-install Ubuntu 22.04: ") + error.what());
                _log("Open Microsoft Store and install 'Ubuntu 22.04 LTS' manually.");
                if constexpr (platform::is_windows) {
                    open_address(*this, build_settings::store_app_link);
                }
                open_address(*this, build_settings::store_web_page);
            }
        }

        if (!_check_docker_installed()) {
            _log("Opening Docker Desktop download page…");
            open_address(*this, build_settings::docker_desktop_page);
            _log("Download and install Docker Desktop. When finished, start Docker Desktop.");
        }

        _log("Ensuring Docker Desktop is running…");
        _check_docker();

        _log(
            "Make sure Docker Desktop is set to use WSL 2 backend and Ubuntu-22.04 is enabled "
            "under Resources > WSL Integration.");

        _log("Re-checking prerequisites…");
        _check_prerequisites();

        _log("Setup wizard finished.");
        post([this] { progress_var.set("Setup completed"); });
    } catch (const std::exception& error) {
        _log(std::string("Setup wizard error: ") + error.what());
        post([this] { progress_var.set("Setup failed"); });
    } catch (...) {
        _log("Setup wizard error: unknown error");
        post([this] { progress_var.set("Setup failed"); });
    }
}

}  // namespace kestrova

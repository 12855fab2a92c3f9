#include "readiness/linux_readiness.h"

#include <exception>
#include <string>
#include <vector>

#include "app/agent_gui.h"
#include "readiness/address_opener.h"
#include "readiness/linux_setup_advice.h"
#include "readiness/status_names.h"

namespace kestrova::readiness {
namespace {

using linux_host::EngineState;
using linux_host::GpuRuntimeState;

constexpr auto names = status_names(platform::HostSystem::linux_host);
constexpr const char* without_gpu = "sessions will run without the GPU";

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

std::string engine_line(const linux_host::EngineAnswer& engine) {
    switch (engine.state) {
        case EngineState::running:
            return engine.detail.empty()
                       ? "[SUCCESS] Docker engine is running"
                       : "[SUCCESS] Docker engine is running (version " + engine.detail + ")";
        case EngineState::not_installed:
            return "[ERROR] Docker not installed";
        case EngineState::no_access:
            return "[ERROR] Docker engine refused this user: permission denied on its socket. "
                   "Fix: add the user to the docker group (sudo usermod -aG docker $USER), then "
                   "sign out and in again";
        case EngineState::not_running:
            break;
    }
    return "[ERROR] Docker engine does not answer: " + engine.detail;
}

std::string engine_missing_word(EngineState engine) {
    switch (engine) {
        case EngineState::not_installed:
            return "Docker";
        case EngineState::no_access:
            return "Docker (no access)";
        default:
            return "Docker (start it)";
    }
}

}  // namespace

LinuxReadiness::LinuxReadiness(AgentGUI& gui) : gui_(gui) {}

LinuxReadiness::HostState LinuxReadiness::probe() {
    HostState host;
    host.engine = linux_host::probe_engine(gui_._docker_cmd());
    host.driver = linux_host::probe_driver();
    host.gpu_runtime = linux_host::find_gpu_runtime(host.engine, linux_host::read_spec_files);
    return host;
}

void LinuxReadiness::check() {
    try {
        gui_._log("Checking system prerequisites...");
        const HostState host = probe();
        report(host);
    } catch (const std::exception& error) {
        gui_._log(std::string("Error checking prerequisites: ") + error.what());
    } catch (...) {
        gui_._log("Error checking prerequisites: unknown error");
    }
}

void LinuxReadiness::report(const HostState& host) {
    AgentGUI& gui = gui_;
    const bool engine_ok = host.engine.state == EngineState::running;
    gui._log(engine_line(host.engine));
    gui.post([&gui, engine_ok] {
        gui._update_status(gui.docker_status, names.docker_status, engine_ok);
    });

    const bool driver_ok = host.driver.available;
    gui._log(driver_ok
                 ? "[SUCCESS] NVIDIA driver answers: " + host.driver.detail
                 : "[WARNING] NVIDIA driver not found: " + host.driver.detail + "; " + without_gpu);
    gui.post(
        [&gui, driver_ok] { gui._update_status(gui.wsl_status, names.wsl_status, driver_ok); });

    const bool runtime_ok = host.gpu_runtime.state == GpuRuntimeState::available;
    switch (host.gpu_runtime.state) {
        case GpuRuntimeState::available:
            gui._log("[SUCCESS] GPU runtime: the Docker engine offers " + host.gpu_runtime.detail);
            break;
        case GpuRuntimeState::missing:
            gui._log(std::string("[WARNING] GPU runtime not found: the Docker engine has no nvidia "
                                 "runtime and no CDI GPU device; ") +
                     without_gpu);
            break;
        case GpuRuntimeState::unknown:
            gui._log("[WARNING] GPU runtime: not known until the Docker engine answers");
            break;
    }
    gui.post([&gui, runtime_ok] {
        gui._update_status(gui.ubuntu_status, names.ubuntu_status, runtime_ok);
    });

    std::vector<std::string> missing;
    if (!engine_ok) {
        missing.push_back(engine_missing_word(host.engine.state));
    }
    if (!driver_ok) {
        missing.emplace_back(names.wsl_status);
    }
    if (host.gpu_runtime.state == GpuRuntimeState::missing) {
        missing.emplace_back(names.ubuntu_status);
    }

    // Overlapping checks share the flag; this check acts on its own verdict.
    gui.prereq_ok = engine_ok;
    if (engine_ok) {
        if (missing.empty()) {
            gui._log("[SUCCESS] All prerequisites satisfied");
        } else {
            gui._log("[WARNING] Ready to serve sessions without the GPU; missing: " +
                     joined(missing));
        }
        gui.post([&gui] { gui._enable_login(); });
        return;
    }
    gui._log("[ERROR] Some prerequisites are missing");
    gui._log("[WARNING] Missing: " + joined(missing));
    gui.post([&gui] { gui._show_setup_button(); });
}

void LinuxReadiness::set_up() {
    AgentGUI& gui = gui_;
    try {
        gui.post([&gui] { gui.progress_var.set("Setting up environment..."); });
        gui._log("=== Environment Setup Wizard ===");

        const HostState host = probe();
        const auto advice = linux_host::setup_advice(host.engine.state, host.driver.available,
                                                     host.gpu_runtime.state);
        if (advice.empty()) {
            gui._log(
                "Nothing to set up: the Docker engine, the NVIDIA driver and the GPU runtime "
                "are in place.");
        } else {
            gui._log(
                "The agent runs none of these commands itself: run them in a terminal, then press "
                "Refresh.");
        }
        for (const auto& piece : advice) {
            gui._log(piece.message);
            if (!piece.address.empty()) {
                open_address(gui, piece.address);
            }
        }

        gui._log("Re-checking prerequisites…");
        gui._check_prerequisites();

        gui._log("Setup wizard finished.");
        gui.post([&gui] { gui.progress_var.set("Setup completed"); });
    } catch (const std::exception& error) {
        gui._log(std::string("Setup wizard error: ") + error.what());
        gui.post([&gui] { gui.progress_var.set("Setup failed"); });
    } catch (...) {
        gui._log("Setup wizard error: unknown error");
        gui.post([&gui] { gui.progress_var.set("Setup failed"); });
    }
}

}  // namespace kestrova::readiness

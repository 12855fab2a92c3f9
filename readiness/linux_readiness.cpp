/*
 * Runs the Linux prerequisite check and setup wizard: probe gathers three answers about the host
 * (the Docker engine, the NVIDIA driver, and the GPU runtime, which is looked up through the
 * engine answer), and report turns them into log lines, the three status labels and a verdict. The
 * verdict depends on the engine alone; a missing driver or runtime only adds warnings and entries
 * in the missing list. set_up probes again, logs the hand-run advice from setup_advice, opens each
 * piece's page and then asks the report for a new check. Both public flows catch every exception
 * and log it, so a failed probe ends that run with no status and no verdict.
 */
#include "readiness/linux_readiness.h"

#include <exception>
#include <string>
#include <vector>

#include "readiness/linux_setup_advice.h"
#include "readiness/readiness_commands.h"
#include "readiness/status_names.h"

namespace kestrova::readiness {
namespace {

using linux_host::EngineState;
using linux_host::GpuRuntimeState;

// The Status frame has three fixed labels, so on Linux the driver answer is shown on the wsl label
// and the GPU runtime on the ubuntu label, each with the Linux texts held here.
constexpr auto names = status_names(platform::HostSystem::linux_host);
constexpr const char* without_gpu = "sessions will run without the GPU";

// Joins items with ", " and no leading separator: {"Docker", "X"} gives "Docker, X", and no items
// give empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        // The first item finds text empty and takes no separator; every later item is preceded by
        // ", ".
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Maps each engine state to one log line; detail carries the version when the engine runs and the
// failure text when it does not answer.
std::string engine_line(const linux_host::EngineAnswer& engine) {
    switch (engine.state) {
        case EngineState::running:
            // An empty detail drops the parenthesis instead of printing "(version )".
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
            // not_running leaves the switch, so the return below serves it and any value outside
            // the four listed states.
            break;
    }
    return "[ERROR] Docker engine does not answer: " + engine.detail;
}

// Gives the engine's entry in the missing list; report calls it only when the engine is not
// running, and the default case covers not_running.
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

// The engine is probed first because find_gpu_runtime is handed the engine answer; the driver
// probe takes no engine answer.
LinuxReadiness::HostState LinuxReadiness::probe() {
    HostState host;
    host.engine = linux_host::probe_engine(docker_program());
    host.driver = linux_host::probe_driver();
    host.gpu_runtime = linux_host::find_gpu_runtime(host.engine, linux_host::read_spec_files);
    return host;
}

void LinuxReadiness::check() {
    try {
        report_.log("Checking system prerequisites...");
        // probe may throw; the catches below log it, and no label or verdict is sent for this run.
        const HostState host = probe();
        report(host);
    } catch (const std::exception& error) {
        report_.log(std::string("Error checking prerequisites: ") + error.what());
    } catch (...) {
        report_.log("Error checking prerequisites: unknown error");
    }
}

void LinuxReadiness::report(const HostState& host) {
    // Only the running state counts; not_installed, no_access and not_running all make the Docker
    // label false.
    const bool engine_ok = host.engine.state == EngineState::running;
    report_.log(engine_line(host.engine));
    report_.status(StatusLabel::docker, names.docker_status, engine_ok);

    const bool driver_ok = host.driver.available;
    report_.log(driver_ok ? "[SUCCESS] NVIDIA driver answers: " + host.driver.detail
                          : "[WARNING] NVIDIA driver not found: " + host.driver.detail + "; " +
                                without_gpu);
    // The driver result goes on the wsl label slot.
    report_.status(StatusLabel::wsl, names.wsl_status, driver_ok);

    // Only available sets the label true; unknown shows as false but is kept out of the missing
    // list below, because it cannot be known until the engine answers.
    const bool runtime_ok = host.gpu_runtime.state == GpuRuntimeState::available;
    switch (host.gpu_runtime.state) {
        case GpuRuntimeState::available:
            report_.log("[SUCCESS] GPU runtime: the Docker engine offers " +
                        host.gpu_runtime.detail);
            break;
        case GpuRuntimeState::missing:
            report_.log(
                std::string("[WARNING] GPU runtime not found: the Docker engine has no nvidia "
                            "runtime and no CDI GPU device; ") +
                without_gpu);
            break;
        case GpuRuntimeState::unknown:
            report_.log("[WARNING] GPU runtime: not known until the Docker engine answers");
            break;
    }
    report_.status(StatusLabel::ubuntu, names.ubuntu_status, runtime_ok);

    // Built in the order engine, driver, runtime. Example: engine running, driver absent, runtime
    // unknown gives one entry, names.wsl_status, so the log reads "Ready to serve sessions without
    // the GPU; missing: …" and the verdict is true.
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

    // A running engine is enough for a true verdict; the GPU pieces only change which success or
    // warning line is logged.
    if (engine_ok) {
        if (missing.empty()) {
            report_.log("[SUCCESS] All prerequisites satisfied");
        } else {
            report_.log("[WARNING] Ready to serve sessions without the GPU; missing: " +
                        joined(missing));
        }
        report_.verdict(true);
        return;
    }
    // With the engine down, missing holds at least the engine's word, so the list is never empty
    // here.
    report_.log("[ERROR] Some prerequisites are missing");
    report_.log("[WARNING] Missing: " + joined(missing));
    report_.verdict(false);
}

void LinuxReadiness::set_up() {
    try {
        report_.progress("Setting up environment...");
        report_.log("=== Environment Setup Wizard ===");

        const HostState host = probe();
        // A fresh probe, not the last check's answers, decides what advice is given.
        const auto advice = linux_host::setup_advice(host.engine.state, host.driver.available,
                                                     host.gpu_runtime.state);
        // Empty advice means the engine runs, the driver answers and the runtime is available.
        if (advice.empty()) {
            report_.log(
                "Nothing to set up: the Docker engine, the NVIDIA driver and the GPU runtime "
                "are in place.");
        } else {
            report_.log(
                "The agent runs none of these commands itself: run them in a terminal, then press "
                "Refresh.");
        }
        // Each piece is logged in order; only pieces with an address open a page, so the
        // unknown-runtime note is logged and opens nothing.
        for (const auto& piece : advice) {
            report_.log(piece.message);
            if (!piece.address.empty()) {
                report_.open_address(piece.address);
            }
        }

        report_.log("Re-checking prerequisites…");
        // check_again starts the new check without waiting for it, so the closing lines below can
        // appear before its results.
        report_.check_again();

        report_.log("Setup wizard finished.");
        report_.progress("Setup completed");
    } catch (const std::exception& error) {
        report_.log(std::string("Setup wizard error: ") + error.what());
        report_.progress("Setup failed");
    } catch (...) {
        report_.log("Setup wizard error: unknown error");
        report_.progress("Setup failed");
    }
}

}  // namespace kestrova::readiness

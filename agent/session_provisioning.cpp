#include <chrono>
#include <exception>

#include "agent/session_rows.h"
#include "app/agent_gui.h"
#include "backend/controller_backend.h"
#include "backend/json_rules.h"
#include "host/docker_commands.h"
#include "host/gpu_detection.h"
#include "host/gpu_telemetry.h"
#include "host/relay_tunnel.h"
#include "host/session_image.h"

namespace kestrova {
namespace {

constexpr auto pause_between_reports = std::chrono::seconds(2);
constexpr auto wait_for_stopping_worker = std::chrono::seconds(1);

// A record field as text for the tunnel command; empty when the field is empty.
std::string text_field(const nlohmann::json& record, const char* field) {
    return json_rules::is_set(record, field) ? json_rules::plain_text(record.at(field))
                                             : std::string();
}

void remove_container(const std::string& container_id, bool capture_output) {
    process::RunOptions options;
    options.capture_output = capture_output;
    options.time_limit = docker::container_command_time_limit;
    process::run(docker::remove_container(container_id), options);
}

}  // namespace

void AgentGUI::_process_new_session(const nlohmann::json& session) {
    const std::string session_id = agent::session_id_of(session);
    _log("Processing new session: " + session_id);
    try {
        const std::string image = host::build_session_image();
        const int host_port = _get_free_port();
        const std::string password = host::generate_password();
        const auto launched =
            host::launch_container(image, host_port, password, session_id, nvidia_gpu_detected());
        const std::string& container_id = launched.container_id;
        if (!launched.gpu_refusal.empty()) {
            _log("[WARNING] Session " + session_id +
                 " runs without GPU access: the Docker engine cannot give containers the GPU (" +
                 launched.gpu_refusal + ")");
        }

        host::TunnelHandle tunnel;
        if (json_rules::is_set(session, "ssh_host") && json_rules::is_set(session, "ssh_port")) {
            tunnel = host::start_relay_tunnel(host_port, text_field(session, "ssh_host"),
                                              host::relay_port_from_record(session.at("ssh_port")),
                                              text_field(session, "ssh_username"));
        }
        {
            std::lock_guard lock(registry_lock);
            active_sessions.set(session_id, SessionEntry{tunnel, container_id});
        }

        const bool tunnel_alive = tunnel && !tunnel->has_ended();
        if (!tunnel_alive) {
            backend_of(*this).report_tunnel_failure(session_id);
            try {
                remove_container(container_id, true);
            } catch (const std::exception&) {
                // The removal's outcome is not looked at, nor whether it could start.
            }
            _log("[ERROR] Tunnel failed for session " + session_id + "; container removed");
            return;
        }

        _mark_session_started(session_id, password);
        _start_metrics_thread(session_id);
        _log("[SUCCESS] Session " + session_id + " ready");
    } catch (const std::exception& error) {
        _log("[ERROR] Failed to process session " + session_id + ": " + error.what());
    }
}

int AgentGUI::_get_free_port() {
    return host::_choose_free_port();
}

void AgentGUI::_mark_session_started(const std::string& session_id, const std::string& password) {
    try {
        backend_of(*this).mark_started(session_id, password);
    } catch (const std::exception& error) {
        _log(std::string("[ERROR] Failed to mark session started: ") + error.what());
    }
}

void AgentGUI::_start_metrics_thread(const std::string& session_id) {
    auto stop_signal = std::make_shared<StopSignal>();
    auto finished = start_background(
        [this, session_id, stop_signal] { metrics_loop(session_id, stop_signal); });
    std::optional<MetricsWorker> replaced;
    {
        std::lock_guard lock(registry_lock);
        replaced = metrics_threads.take(session_id);
        metrics_threads.set(session_id, MetricsWorker{finished, stop_signal});
    }
    if (replaced) {
        replaced->stop->set();  // one worker per session
    }
}

void AgentGUI::metrics_loop(const std::string& session_id,
                            std::shared_ptr<StopSignal> stop_signal) {
    host::GpuTelemetry telemetry([this](const std::string& reason) {
        _log("[WARNING] GPU telemetry unavailable: " + reason);
    });
    while (!stop_signal->is_set()) {
        try {
            backend_of(*this).send_gpu_metrics(session_id, telemetry.read());
        } catch (const std::exception& error) {
            _log("[ERROR] Metrics error for session " + session_id + ": " + error.what());
            return;
        }
        // The stop signal cuts the pause short; no report starts after it.
        stop_signal->wait_for(pause_between_reports);
    }
}

void AgentGUI::_cleanup_session(const std::string& session_id) {
    std::optional<SessionEntry> entry;
    {
        std::lock_guard lock(registry_lock);
        entry = active_sessions.take(session_id);
    }
    if (entry) {
        if (entry->tunnel) {
            entry->tunnel->terminate();
            _log("Terminated tunnel for session " + session_id);
        }
        if (!entry->container_id.empty()) {
            // Not captured: nothing of docker's output reaches the log. A removal that cannot be
            // started at all is the caller's failure.
            remove_container(entry->container_id, false);
            _log("Removed container for session " + session_id);
        }
    }

    std::optional<MetricsWorker> worker;
    {
        std::lock_guard lock(registry_lock);
        worker = metrics_threads.take(session_id);
    }
    if (worker) {
        worker->stop->set();
        worker->finished->wait_for(wait_for_stopping_worker);
    }
    _log("[SUCCESS] Cleaned up session " + session_id);
}

}  // namespace kestrova

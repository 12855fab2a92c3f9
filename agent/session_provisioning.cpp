// The controller's provisioning and teardown operations; the session lifecycle itself lives in
// the session supervisor.
#include "agent/session_supervisor.h"
#include "app/agent_gui.h"
#include "host/session_image.h"

namespace kestrova {

void AgentGUI::_process_new_session(const nlohmann::json& session,
                                    const std::shared_ptr<StopSignal>& stop) {
    // The caller's shared pointer keeps the signal alive while provision runs with the raw
    // pointer.
    session_supervisor_->provision(session, stop.get());
}

int AgentGUI::_get_free_port() {
    return host::_choose_free_port();
}

void AgentGUI::_mark_session_started(const std::string& session_id, const std::string& password) {
    // The refusal text the supervisor returns (empty on success) is dropped here.
    session_supervisor_->mark_started(session_id, password);
}

void AgentGUI::_start_metrics_thread(const std::string& session_id) {
    session_supervisor_->start_metrics(session_id);
}

void AgentGUI::metrics_loop(const std::string& session_id,
                            std::shared_ptr<StopSignal> stop_signal) {
    // Blocks until the signal is set, sending GPU metrics every two seconds.
    session_supervisor_->report_metrics(session_id, stop_signal);
}

void AgentGUI::_cleanup_session(const std::string& session_id) {
    // Keeps the ledger entry when the container cannot be removed, so a later check retries it.
    session_supervisor_->tear_down(session_id);
}

}  // namespace kestrova

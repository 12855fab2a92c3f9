#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <exception>

#include "agent/session_rows.h"
#include "agent/session_supervisor.h"
#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "backend/controller_backend.h"

namespace kestrova {
namespace {

constexpr auto pause_after_pass = std::chrono::seconds(5);
constexpr auto pause_after_failed_pass = std::chrono::seconds(10);

constexpr auto wait_slice = std::chrono::milliseconds(200);

}  // namespace

void AgentGUI::_start_agent() {
    bool signed_in = false;
    {
        std::lock_guard lock(registry_lock);
        signed_in = !token.empty();
    }
    if (!signed_in) {
        dialogs::show_error(root.get(), "Error", "Please login first");
        return;
    }
    if (is_agent_running) {
        dialogs::show_warning(root.get(), "Warning", "Agent is already running");
        return;
    }
    is_agent_running = true;
    start_agent_button->setEnabled(false);
    stop_agent_button->setEnabled(true);
    _log("Starting agent...");
    progress_var.set("Agent starting...");

    auto stop_signal = std::make_shared<StopSignal>();
    agent_stop_evt = stop_signal;
    const auto previous_loop_finished = agent_loop_finished_;
    try {
        agent_loop_finished_ = start_background([this, stop_signal, previous_loop_finished] {
            // A loop stopped in the middle of a pass finishes that pass first; this loop starts
            // polling only after it, so the same session is never provisioned twice at once.
            // A Stop meanwhile ends this loop before its first pass.
            if (previous_loop_finished && !previous_loop_finished->is_set()) {
                _log("Waiting for the previous agent loop to finish...");
                while (!previous_loop_finished->wait_for(wait_slice)) {
                    if (stop_signal->is_set()) {
                        return;
                    }
                }
            }
            if (!stop_signal->is_set()) {
                _agent_loop(stop_signal);
            }
        });
    } catch (const std::exception& error) {
        // No loop runs, so the agent is stopped again.
        _log(std::string("[ERROR] Agent loop error: ") + error.what());
        is_agent_running = false;
        stop_signal->set();
        show_agent_stopped();
    }
}

void AgentGUI::show_agent_stopped() {
    start_agent_button->setEnabled(true);
    stop_agent_button->setEnabled(false);
    progress_var.set("Agent stopped");
}

void AgentGUI::_stop_agent() {
    if (!is_agent_running) {
        return;
    }
    is_agent_running = false;
    if (agent_stop_evt) {
        agent_stop_evt->set();
    }
    start_agent_button->setEnabled(true);
    stop_agent_button->setEnabled(false);
    _log("Stopping agent...");
    progress_var.set("Agent stopping...");

    // Tunnels and workers end; containers keep running and stay in the ledger.
    session_supervisor_->forget_all();

    _log("[SUCCESS] Agent stopped");
    progress_var.set("Agent stopped");
}

void AgentGUI::_agent_loop(std::shared_ptr<StopSignal> stop_signal) {
    _log("Agent started - polling for sessions...");
    // Sessions served before the agent last ended are picked up before anything is provisioned.
    try {
        session_supervisor_->reconcile(*stop_signal);
    } catch (const std::exception& error) {
        _log(std::string("[WARNING] Earlier sessions could not be resumed: ") + error.what());
    }
    while (!stop_signal->is_set()) {
        auto pause = pause_after_pass;
        try {
            if (!run_agent_pass(stop_signal)) {
                return;  // stopped during the pass
            }
        } catch (const std::exception& error) {
            _log(std::string("[ERROR] Agent loop error: ") + error.what());
            pause = pause_after_failed_pass;
        }
        // Stop cuts the pause short; no pass starts after the signal.
        stop_signal->wait_for(pause);
    }
}

// One pass; false when the loop's signal was set during it (nothing more is done then).
bool AgentGUI::run_agent_pass(const std::shared_ptr<StopSignal>& stop_signal) {
    const nlohmann::json sessions = backend_of(*this).pending_sessions();
    for (const auto& record : sessions) {
        const std::string session_id = agent::session_id_of(record);
        if (session_supervisor_->is_handled(session_id)) {
            continue;
        }
        if (stop_signal->is_set()) {
            return false;
        }
        _process_new_session(record, stop_signal);
        // Stop came after the backend heard of the session: its tunnel and worker must not
        // outlive the stopped agent (its container stays, as Stop leaves every container).
        if (stop_signal->is_set()) {
            session_supervisor_->forget(session_id);
            return false;
        }
    }
    if (stop_signal->is_set()) {
        return false;  // a stopped pass makes no further call
    }

    // The refill runs later on the UI thread; a stop (or sign-out) in between cancels it.
    post([this, stop_signal, sessions] {
        if (!stop_signal->is_set()) {
            _update_session_tree(sessions);
        }
    });

    session_supervisor_->check_ended(stop_signal.get());
    return true;
}

void AgentGUI::_update_session_tree(const nlohmann::json& sessions) {
    session_tree->clear();
    for (const auto& record : sessions) {
        // The loop hands over only lists whose every record has its id.
        if (!record.is_object() || !record.contains("id")) {
            continue;
        }
        const agent::SessionRow row = agent::session_row(record);
        auto* item = new QTreeWidgetItem(session_tree);
        item->setText(0, QString::fromStdString(row.label));
        item->setText(1, QString::fromStdString(row.status));
        item->setText(2, QString::fromStdString(row.gpu));
        item->setText(3, QString::fromStdString(row.renter));
    }
}

void AgentGUI::_check_ended_sessions() {
    session_supervisor_->check_ended(nullptr);
}

}  // namespace kestrova

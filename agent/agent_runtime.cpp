#include "agent/agent_runtime.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "agent/session_rows.h"
#include "backend/account.h"
#include "core/post_to.h"
#include "host/session_disk.h"

namespace kestrova::agent {
namespace {

constexpr auto pause_after_pass = std::chrono::seconds(5);
constexpr auto pause_after_failed_pass = std::chrono::seconds(10);

constexpr auto wait_slice = std::chrono::milliseconds(200);
constexpr long long bytes_per_gib = 1024LL * 1024 * 1024;

QList<QStringList> rows_of(const std::vector<backend::SessionRecord>& sessions) {
    QList<QStringList> rows;
    for (const auto& session : sessions) {
        const SessionRow row = session_row(session);
        rows.append({QString::fromStdString(row.label), QString::fromStdString(row.status),
                     QString::fromStdString(row.gpu), QString::fromStdString(row.renter)});
    }
    return rows;
}

}  // namespace

AgentRuntime::AgentRuntime(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {
    SessionSupervisor::Setup sessions;
    sessions.backend = [account = setup_.account] { return account->api(); };
    sessions.log = setup_.log;
    sessions.start_thread = setup_.start_thread;
    sessions.ledger_path = setup_.ledger_path;
    sessions.removal_time_limit = setup_.removal_time_limit;
    sessions.heal = setup_.heal;
    sessions.start_refusal_limit = setup_.start_refusal_limit;
    fence_ = std::make_unique<SessionFence>(setup_.settings_path, setup_.network_plan, setup_.log);
    sessions.prepare_launch = [this] { return prepare_launch(); };
    supervisor_ = std::make_unique<SessionSupervisor>(registry_lock_, sessions);
    // Signed in again (after an expiry, say): completed sessions are torn down and new ones
    // taken without waiting for the pause to end.
    connect(setup_.account, &backend::Account::signedIn, this, [this] { wake_requested_ = true; });
}

void AgentRuntime::set_rentals_paused(bool paused) {
    if (rentals_paused_.exchange(paused) == paused) {
        return;
    }
    if (paused) {
        log("New rentals paused: no new session is taken; live sessions go on serving");
    } else {
        log("New rentals resumed");
        wake_requested_ = true;
    }
}

AgentRuntime::~AgentRuntime() {
    signal_exit();
}

void AgentRuntime::signal_exit() {
    if (stop_signal_) {
        stop_signal_->set();
    }
    supervisor_->stop_workers();
}

AgentRuntime::StartAnswer AgentRuntime::start() {
    if (!setup_.account->signed_in()) {
        return StartAnswer::not_signed_in;
    }
    if (running_ || stopping_) {
        return StartAnswer::already_running;
    }
    running_ = true;
    log("Starting agent...");
    emit starting();

    auto stop_signal = std::make_shared<StopSignal>();
    stop_signal_ = stop_signal;
    const auto previous_loop_finished = loop_finished_;
    try {
        loop_finished_ = setup_.start_thread([this, stop_signal, previous_loop_finished] {
            // A loop stopped in the middle of a pass finishes that pass first; this loop starts
            // polling only after it, so the same session is never provisioned twice at once.
            // A Stop meanwhile ends this loop before its first pass.
            if (previous_loop_finished && !previous_loop_finished->is_set()) {
                log("Waiting for the previous agent loop to finish...");
                while (!previous_loop_finished->wait_for(wait_slice)) {
                    if (stop_signal->is_set()) {
                        return;
                    }
                }
            }
            if (!stop_signal->is_set()) {
                loop(stop_signal);
            }
        });
    } catch (const std::exception& error) {
        // No loop runs, so the agent is stopped again.
        log(std::string("[ERROR] Agent loop error: ") + error.what());
        running_ = false;
        stop_signal->set();
        emit stopped();
    }
    return StartAnswer::started;
}

void AgentRuntime::stop(std::function<void()> then) {
    if (then) {
        after_stop_.push_back(std::move(then));
    }
    if (stopping_) {
        return;
    }
    if (!running_) {
        finish_stop();
        return;
    }
    running_ = false;
    stopping_ = true;
    if (stop_signal_) {
        stop_signal_->set();
    }
    log("Stopping agent...");
    emit stopping();

    // Tunnels and workers end; containers keep running and stay in the ledger. Ending a tunnel
    // whose watch is restarting it can take seconds, so it happens off this thread.
    const auto forget_all = [this] { supervisor_->forget_all(); };
    try {
        setup_.start_thread([this, forget_all] {
            forget_all();
            post_to(this, [this] {
                stopping_ = false;
                log("[SUCCESS] Agent stopped");
                emit stopped();
                finish_stop();
            });
        });
    } catch (const std::exception&) {
        forget_all();
        stopping_ = false;
        log("[SUCCESS] Agent stopped");
        emit stopped();
        finish_stop();
    }
}

void AgentRuntime::finish_stop() {
    auto pending = std::move(after_stop_);
    after_stop_.clear();
    for (auto& then : pending) {
        then();
    }
}

void AgentRuntime::settings_changed() {
    fence_->mark_stale();
}

void AgentRuntime::read_limits(std::function<void(const OwnerLimits&)> then) {
    setup_.start_thread([this, then = std::move(then), path = setup_.settings_path] {
        auto read = read_owner_limits(path);
        post_to(this, [then, read = std::move(read)] { then(read); });
    });
}

host::LaunchDecision AgentRuntime::prepare_launch() {
    auto decision = fence_->prepare();
    report_fence();
    return decision;
}

void AgentRuntime::report_fence() {
    post_to(this, [this, status = QString::fromStdString(fence_->status_text()),
                   limits = QString::fromStdString(limits_line(fence_->limits()))] {
        emit isolationChanged(status);
        emit limitsChanged(limits);
    });
}

void AgentRuntime::check_disk() {
    std::vector<std::string> watched;
    for (const auto& id : supervisor_->served_container_ids()) {
        if (!paused_for_disk_.contains(id)) {
            watched.push_back(id);
        }
    }
    if (watched.empty()) {
        return;
    }
    const long long limit = fence_->limits().disk_gib * bytes_per_gib;
    const auto usage = host::measure_layers(watched);
    for (const auto& layer : host::over_limit(usage, limit)) {
        bool paused = false;
        for (const auto& line : host::enforce_disk_limit({layer.container_id}, limit)) {
            log(line);
            paused = paused || line.find(": paused") != std::string::npos;
        }
        // A paused container writes nothing more until it is removed, so it is measured no more;
        // one that could not be paused is tried again at the next check.
        for (const auto& id : watched) {
            if (paused &&
                (layer.container_id.starts_with(id) || id.starts_with(layer.container_id))) {
                paused_for_disk_.insert(id);
            }
        }
    }
}

void AgentRuntime::loop(const std::shared_ptr<StopSignal>& stop_signal) {
    log("Agent started - polling for sessions...");
    wake_requested_ = false;
    // The owner's settings as they are now; changes made later are read before the next start.
    try {
        fence_->reload();
        report_fence();
    } catch (const std::exception& error) {
        log(std::string("[WARNING] Session settings could not be read: ") + error.what());
    }
    auto next_disk_check = std::chrono::steady_clock::now() + setup_.disk_check_interval;
    // Sessions served before the agent last ended are picked up before anything is provisioned.
    try {
        supervisor_->reconcile(*stop_signal);
    } catch (const std::exception& error) {
        log(std::string("[WARNING] Earlier sessions could not be resumed: ") + error.what());
    }
    bool was_expired = false;
    while (!stop_signal->is_set()) {
        std::chrono::milliseconds pause = pause_after_pass;
        if (setup_.account->sign_in_expired()) {
            // The backend takes no call until the owner signs in again (the account has said
            // so); live sessions go on serving by themselves meanwhile.
            was_expired = true;
            wait_for_next_pass(*stop_signal, pause);
            continue;
        }
        if (was_expired) {
            // Signed in again: sessions that completed meanwhile still hold their renters'
            // GPU, so they go before anything new is provisioned.
            was_expired = false;
            supervisor_->check_ended(stop_signal.get());
        }
        try {
            if (!run_pass(stop_signal)) {
                return;  // stopped during the pass
            }
        } catch (const backend::SignInExpired&) {
            pause = pause_after_failed_pass;  // told once, by the account
        } catch (const std::exception& error) {
            log(std::string("[ERROR] Agent loop error: ") + error.what());
            pause = pause_after_failed_pass;
        }
        if (!stop_signal->is_set() && std::chrono::steady_clock::now() >= next_disk_check) {
            try {
                check_disk();
            } catch (const std::exception& error) {
                log(std::string("[WARNING] Session disk use could not be checked: ") +
                    error.what());
            }
            next_disk_check = std::chrono::steady_clock::now() + setup_.disk_check_interval;
        }
        wait_for_next_pass(*stop_signal, pause);
    }
}

void AgentRuntime::wait_for_next_pass(const StopSignal& stop_signal,
                                      std::chrono::milliseconds pause) {
    // Stop cuts the pause short; no pass starts after the signal.
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until && !wake_requested_.exchange(false)) {
        if (stop_signal.wait_for(std::min<std::chrono::milliseconds>(
                wait_slice, std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now())))) {
            return;
        }
    }
}

// One pass; false when the loop's signal was set during it (nothing more is done then).
bool AgentRuntime::run_pass(const std::shared_ptr<StopSignal>& stop_signal) {
    const backend::SessionList sessions = setup_.account->api().pending_sessions();
    for (const auto& session : sessions.records) {
        const std::string& session_id = session.id;
        if (supervisor_->is_handled(session_id) || rentals_paused_) {
            continue;
        }
        if (stop_signal->is_set()) {
            return false;
        }
        supervisor_->provision(session, stop_signal.get());
        // Stop came after the backend heard of the session: its tunnel and worker must not
        // outlive the stopped agent (its container stays, as Stop leaves every container).
        if (stop_signal->is_set()) {
            supervisor_->forget(session_id);
            return false;
        }
    }
    supervisor_->confirm_starts(stop_signal.get());
    if (stop_signal->is_set()) {
        return false;  // a stopped pass makes no further call
    }
    // The sessions before an unreadable record were served; the pass fails at it.
    if (!sessions.error.empty()) {
        throw std::runtime_error(sessions.error);
    }

    // The list is shown later on the runtime's thread; a stop (or sign-out) in between drops it.
    post_to(this, [this, stop_signal, rows = rows_of(sessions.records)] {
        if (!stop_signal->is_set()) {
            emit sessionsChanged(rows);
        }
    });

    supervisor_->check_ended(stop_signal.get());
    return true;
}

}  // namespace kestrova::agent

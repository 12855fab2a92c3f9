#include "agent/session_supervisor.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "host/docker_commands.h"
#include "host/gpu_detection.h"
#include "host/gpu_telemetry.h"
#include "host/process_runner.h"
#include "host/relay_tunnel.h"
#include "host/session_containers.h"
#include "host/session_image.h"

namespace kestrova::agent {
namespace {

constexpr auto pause_between_reports = std::chrono::seconds(2);
constexpr auto first_metrics_retry = std::chrono::milliseconds(2000);
constexpr auto longest_metrics_retry = std::chrono::milliseconds(60000);
// A session whose start failed waits this long before its next try, twice as long after each
// further failure, up to the longest pause.
constexpr auto first_start_retry = std::chrono::milliseconds(5000);
constexpr auto longest_start_retry = std::chrono::milliseconds(300000);
constexpr auto wait_for_stopping_worker = std::chrono::seconds(1);

bool is_stopped(const StopSignal* stop) {
    return stop != nullptr && stop->is_set();
}

// A removal whose outcome nobody looks at: any failure, starting included, is passed over.
void remove_quietly(const std::string& container_id, std::chrono::milliseconds time_limit) {
    process::RunOptions options;
    options.time_limit = time_limit;
    try {
        process::run(docker::remove_container(container_id), options);
    } catch (const std::exception&) {
    }
}

}  // namespace

SessionSupervisor::SessionSupervisor(std::mutex& lock, Setup setup)
    : lock_(lock), setup_(std::move(setup)), ledger_(setup_.ledger_path, setup_.log) {}

// Only reached when a controller goes away while the program goes on (tests): the watches end
// with their tunnels' objects, and the workers are asked to stop.
SessionSupervisor::~SessionSupervisor() {
    stop_workers();
}

void SessionSupervisor::stop_workers() {
    std::lock_guard lock(lock_);
    for (const auto& [session_id, worker] : workers_.entries()) {
        worker.stop->set();
    }
}

std::shared_ptr<SupervisedTunnel> SessionSupervisor::make_tunnel(const std::string& session_id,
                                                                 int host_port,
                                                                 const Relay& relay) {
    auto start = [host_port, relay] {
        return host::start_relay_tunnel(host_port, relay.host, relay.port, relay.user);
    };
    return std::make_shared<SupervisedTunnel>(session_id, start(), start, setup_.log, setup_.heal);
}

void SessionSupervisor::provision(const backend::SessionRecord& session, const StopSignal* stop) {
    const std::string& session_id = session.id;
    bool retrying = false;
    {
        std::lock_guard lock(lock_);
        retrying = retries_.contains(session_id);
    }
    if (!retrying) {
        log("Processing new session: " + session_id);
    }
    try {
        // The renter's files live in the session's container: one that is already there (stopped
        // by a reboot, or left by a run that ended before it recorded the session) is taken up,
        // never replaced. Nothing starts while the engine cannot say which containers it holds.
        const auto containers = host::list_session_containers();
        if (const auto* existing = host::find_session_container(containers, session_id)) {
            take_up(session, *existing, stop);
            return;
        }

        const std::string image = host::build_session_image();
        const int host_port = host::_choose_free_port();
        const std::string password = host::generate_password();
        // Fenced in by the owner's settings; a session that cannot be fenced in stays pending.
        host::ContainerOptions container_options;
        bool request_gpu = false;
        if (setup_.prepare_launch) {
            const auto decision = admit_launch(session_id);
            if (!decision) {
                return;
            }
            container_options = decision->options;
            request_gpu = !container_options.gpus.empty();
        } else {
            request_gpu = nvidia_gpu_detected();
        }
        const auto launched = host::launch_container(image, host_port, password, session_id,
                                                     request_gpu, container_options);
        if (!launched.gpu_refusal.empty()) {
            log("[WARNING] Session " + session_id +
                " runs without GPU access: the Docker engine cannot give containers the GPU (" +
                launched.gpu_refusal + ")");
        }
        open_session(session, OpenedContainer{launched.container_id, host_port, password, true},
                     stop);
    } catch (const std::exception& error) {
        std::string failure = error.what();
        // docker's own message may end its line; the note after it belongs on the same one.
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) {
            failure.pop_back();
        }
        if (is_handled_now(session_id)) {
            log("[ERROR] Failed to process session " + session_id + ": " + failure);
        } else if (note_failed_start(session_id, failure)) {
            log("[ERROR] Failed to process session " + session_id + ": " + failure +
                "; it is tried again later");
        }
    }
}

void SessionSupervisor::take_up(const backend::SessionRecord& session,
                                const host::SessionContainer& container, const StopSignal* stop) {
    const std::string& session_id = session.id;
    // The ledger holds only sessions whose start the backend took.
    const auto entries = ledger_.read_entries();
    const bool in_ledger =
        entries && std::any_of(entries->begin(), entries->end(), [&](const LedgerEntry& entry) {
            return entry.session_id == session_id;
        });
    if (!container.running) {
        // Its network's rules go back in place before a renter's container runs again.
        if (setup_.prepare_launch && !admit_launch(session_id)) {
            return;
        }
        host::start_session_container(container.id);
        log("Started the stopped container of session " + session_id + " again");
    }
    const int host_port = host::published_ssh_port(container.id);
    std::string password;
    if (!session.active && !in_ledger) {
        // The backend never took a password for this container, so its renter has none yet.
        password = host::generate_password();
        host::set_session_password(container.id, password);
    }
    open_session(session, OpenedContainer{container.id, host_port, password, false}, stop);
}

void SessionSupervisor::open_session(const backend::SessionRecord& session,
                                     const OpenedContainer& opened, const StopSignal* stop) {
    const std::string& session_id = session.id;
    const std::string& container_id = opened.container_id;
    // A container made just now holds nothing of anyone's and goes when its start fails; one
    // that was taken up holds the renter's files and stays.
    const std::string kept_or_removed =
        opened.fresh ? "container removed" : "its container is kept";
    const Relay relay{session.relay.host, session.relay.port, session.relay.user};
    std::shared_ptr<SupervisedTunnel> tunnel;
    if (session.relay.named) {
        tunnel = make_tunnel(session_id, opened.host_port, relay);
        if (!tunnel->has_process()) {
            tunnel.reset();
        }
    }
    {
        std::lock_guard lock(lock_);
        sessions_.set(session_id, SessionEntry{tunnel, container_id, false});
    }

    if (tunnel && !tunnel->alive()) {
        // ssh ran but the relay did not take the forward up: the relay may be down or
        // unreachable for a while, so the session is tried again later.
        {
            std::lock_guard lock(lock_);
            sessions_.take(session_id);
        }
        tunnel->terminate();
        if (opened.fresh) {
            remove_quietly(container_id, setup_.removal_time_limit);
        }
        if (note_failed_start(session_id, "tunnel")) {
            setup_.backend().report_tunnel_failure(session_id);
            log("[ERROR] Tunnel failed for session " + session_id + "; " + kept_or_removed +
                "; the session is tried again later");
        }
        return;
    }
    if (!tunnel) {
        // The record names no usable relay, or ssh cannot be run: no later try would differ.
        setup_.backend().report_tunnel_failure(session_id);
        if (opened.fresh) {
            remove_quietly(container_id, setup_.removal_time_limit);
        }
        log("[ERROR] Tunnel failed for session " + session_id + "; " + kept_or_removed);
        return;
    }
    // The backend must never hear "started" for a session that a stopped agent left behind.
    if (is_stopped(stop)) {
        abandon(session_id, tunnel, opened);
        return;
    }

    const Opening opening{container_id, opened.host_port, relay, tunnel};
    if (opened.password.empty()) {
        serve(session_id, opening,
              "Resumed session " + session_id + ": its container was taken up");
        return;
    }
    const std::string refusal = mark_started(session_id, opened.password);
    if (refusal.empty()) {
        serve(session_id, opening, "[SUCCESS] Session " + session_id + " ready");
        return;
    }
    // Not ready: the renter cannot log in until the backend has the password. The tunnel is kept
    // up meanwhile, and the same password is offered again on later passes.
    log("[ERROR] Failed to mark session started: " + refusal);
    log("[WARNING] Session " + session_id +
        " is not ready: the backend has not taken its start; it is asked again later");
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(lock_);
        unconfirmed_.set(session_id,
                         UnconfirmedStart{opening, opened.password, opened.fresh, now,
                                          now + first_start_retry, first_start_retry, refusal});
    }
    tunnel->watch();
}

void SessionSupervisor::serve(const std::string& session_id, const Opening& opening,
                              const std::string& line) {
    {
        std::lock_guard lock(lock_);
        if (sessions_.contains(session_id)) {
            sessions_.set(session_id, SessionEntry{opening.tunnel, opening.container_id, true});
        }
        retries_.take(session_id);
    }
    ledger_.record(LedgerEntry{session_id, opening.container_id, opening.host_port,
                               opening.relay.host, opening.relay.port, opening.relay.user,
                               setup_.backend().host_id_copy()});
    start_metrics(session_id);
    opening.tunnel->watch();
    log(line);
}

void SessionSupervisor::confirm_starts(const StopSignal* stop) {
    std::vector<std::pair<std::string, UnconfirmedStart>> due;
    {
        std::lock_guard lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [session_id, start] : unconfirmed_.entries()) {
            if (start.at <= now) {
                due.emplace_back(session_id, start);
            }
        }
    }
    for (const auto& [session_id, start] : due) {
        if (is_stopped(stop)) {
            return;
        }
        const std::string refusal = mark_started(session_id, start.password);
        enum class Next { gone, serve, wait, give_up } next = Next::gone;
        std::string new_refusal;
        {
            std::lock_guard lock(lock_);
            auto* waiting = unconfirmed_.find_value(session_id);
            const auto now = std::chrono::steady_clock::now();
            if (waiting == nullptr) {
                next = Next::gone;  // torn down meanwhile
            } else if (refusal.empty()) {
                unconfirmed_.take(session_id);
                next = Next::serve;
            } else if (now - waiting->since >= setup_.start_refusal_limit) {
                next = Next::give_up;
            } else {
                next = Next::wait;
                waiting->pause = std::min(waiting->pause * 2, longest_start_retry);
                waiting->at = now + waiting->pause;
                if (waiting->reported_failure != refusal) {
                    waiting->reported_failure = refusal;
                    new_refusal = refusal;
                }
            }
        }
        if (next == Next::serve) {
            serve(session_id, start.opening, "[SUCCESS] Session " + session_id + " ready");
        } else if (next == Next::give_up) {
            give_up(session_id, start, refusal);
        } else if (!new_refusal.empty()) {
            log("[ERROR] Failed to mark session started: " + new_refusal);
        }
    }
}

void SessionSupervisor::give_up(const std::string& session_id, const UnconfirmedStart& start,
                                const std::string& refusal) {
    {
        std::lock_guard lock(lock_);
        unconfirmed_.take(session_id);
        sessions_.take(session_id);
        // Still pending at the backend: offered again only after the longest pause.
        retries_.set(session_id, RetryState{std::chrono::steady_clock::now() + longest_start_retry,
                                            longest_start_retry, "start refused"});
    }
    start.opening.tunnel->terminate();
    if (start.fresh) {
        remove_quietly(start.opening.container_id, setup_.removal_time_limit);
    }
    log("[ERROR] Session " + session_id + " was given up: the backend kept refusing its start (" +
        refusal + "); its tunnel was ended and " +
        (start.fresh ? std::string("its container removed") : std::string("its container kept")));
}

std::optional<host::LaunchDecision> SessionSupervisor::admit_launch(const std::string& session_id) {
    const auto decision = setup_.prepare_launch();
    if (!decision.log_line.empty()) {
        log(decision.log_line);
    }
    if (!decision.admitted) {
        // Stays pending, tried again later like a failed start.
        note_failed_start(session_id, decision.log_line);
        return std::nullopt;
    }
    return decision;
}

bool SessionSupervisor::note_failed_start(const std::string& session_id,
                                          const std::string& failure) {
    std::lock_guard lock(lock_);
    const auto* earlier = retries_.find_value(session_id);
    RetryState next;
    next.pause = earlier ? std::min(earlier->pause * 2, longest_start_retry) : first_start_retry;
    next.at = std::chrono::steady_clock::now() + next.pause;
    next.reported_failure = failure;
    retries_.set(session_id, next);
    return earlier == nullptr || earlier->reported_failure != failure;
}

bool SessionSupervisor::is_handled_now(const std::string& session_id) const {
    std::lock_guard lock(lock_);
    return sessions_.contains(session_id);
}

void SessionSupervisor::abandon(const std::string& session_id,
                                const std::shared_ptr<SupervisedTunnel>& tunnel,
                                const OpenedContainer& opened) {
    {
        std::lock_guard lock(lock_);
        sessions_.take(session_id);
    }
    tunnel->terminate();
    if (opened.fresh) {
        remove_quietly(opened.container_id, setup_.removal_time_limit);
        log("[WARNING] Session " + session_id +
            " was not started: the agent was stopped; its tunnel and container were removed");
    } else {
        log("[WARNING] Session " + session_id +
            " was not taken up: the agent was stopped; its tunnel was ended");
    }
}

std::string SessionSupervisor::mark_started(const std::string& session_id,
                                            const std::string& password) {
    try {
        setup_.backend().mark_started(session_id, password);
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

void SessionSupervisor::start_metrics(const std::string& session_id) {
    auto stop_signal = std::make_shared<StopSignal>();
    auto finished = setup_.start_thread(
        [this, session_id, stop_signal] { report_metrics(session_id, stop_signal); });
    std::optional<MetricsWorker> replaced;
    {
        std::lock_guard lock(lock_);
        replaced = workers_.take(session_id);
        workers_.set(session_id, MetricsWorker{finished, stop_signal});
    }
    if (replaced) {
        replaced->stop->set();  // one worker per session
    }
}

void SessionSupervisor::report_metrics(const std::string& session_id,
                                       const std::shared_ptr<StopSignal>& stop) {
    host::GpuTelemetry telemetry([this](const std::string& reason) {
        log("[WARNING] GPU telemetry unavailable: " + reason);
    });
    // A backend that cannot be reached is asked again less and less often, never given up on:
    // the renter's session goes on, and so do its reports once the backend answers again.
    auto retry_pause = first_metrics_retry;
    bool failing = false;
    while (!stop->is_set()) {
        auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(pause_between_reports);
        try {
            setup_.backend().send_gpu_metrics(session_id, telemetry.read());
            if (failing) {
                log("Metrics for session " + session_id + " are reported again");
                failing = false;
                retry_pause = first_metrics_retry;
            }
        } catch (const std::exception& error) {
            if (!failing) {
                log("[WARNING] Metrics error for session " + session_id + ": " + error.what() +
                    "; trying again until the backend answers");
                failing = true;
            }
            pause = retry_pause;
            retry_pause = std::min(retry_pause * 2, longest_metrics_retry);
        }
        // The stop signal cuts the pause short; no report starts after it.
        stop->wait_for(pause);
    }
}

void SessionSupervisor::tear_down(const std::string& session_id) {
    std::optional<SessionEntry> entry;
    std::string container_id;
    {
        std::lock_guard lock(lock_);
        entry = sessions_.take(session_id);
        unconfirmed_.take(session_id);
        if (entry) {
            container_id = entry->container_id;
        } else if (const auto* pending = removals_.find_value(session_id)) {
            container_id = pending->container_id;
        }
    }
    // The session is over: nothing of it may keep running, whatever happens to its container.
    if (entry && entry->tunnel) {
        entry->tunnel->terminate();  // its watch ends first, so nothing restarts it
        log("Terminated tunnel for session " + session_id);
    }
    stop_worker(session_id);
    if (!container_id.empty() && !remove_session_container(session_id, container_id)) {
        return;
    }
    ledger_.remove(session_id);
    log("[SUCCESS] Cleaned up session " + session_id);
}

bool SessionSupervisor::remove_session_container(const std::string& session_id,
                                                 const std::string& container_id) {
    process::RunOptions options;
    options.time_limit = setup_.removal_time_limit;
    std::string failure;
    try {
        const auto result = process::run(docker::remove_container(container_id), options);
        // Already gone (removed by hand, or by an earlier try whose answer was lost) is removed.
        if (result.exit_code != 0 &&
            result.standard_error.find("No such container") == std::string::npos) {
            // docker's own words stay out of the log.
            failure = "docker exited with code " + std::to_string(result.exit_code);
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    bool report = false;
    {
        std::lock_guard lock(lock_);
        if (failure.empty()) {
            removals_.take(session_id);
        } else {
            const auto* pending = removals_.find_value(session_id);
            report = pending == nullptr || pending->reported_failure != failure;
            removals_.set(session_id, PendingRemoval{container_id, failure});
        }
    }
    if (failure.empty()) {
        log("Removed container for session " + session_id);
        return true;
    }
    if (report) {
        log("[WARNING] Could not remove the container of session " + session_id + ": " + failure +
            "; it stays in the ledger and its removal is tried again");
    }
    return false;
}

void SessionSupervisor::stop_worker(const std::string& session_id) {
    std::optional<MetricsWorker> worker;
    {
        std::lock_guard lock(lock_);
        worker = workers_.take(session_id);
    }
    if (worker) {
        worker->stop->set();
        worker->finished->wait_for(wait_for_stopping_worker);
    }
}

void SessionSupervisor::check_ended(const StopSignal* stop) {
    try {
        if (is_stopped(stop)) {
            return;
        }
        ledger_.retry_pending();
        const backend::SessionList sessions = setup_.backend().completed_sessions();
        for (const auto& session : sessions.records) {
            if (is_stopped(stop)) {
                return;
            }
            const std::string& session_id = session.id;
            bool pending_removal = false;
            {
                std::lock_guard lock(lock_);
                pending_removal = removals_.contains(session_id);
                retries_.take(session_id);  // nothing of it runs: nothing to tear down
            }
            if (is_handled(session_id) || pending_removal) {
                tear_down(session_id);
            }
        }
        if (!sessions.error.empty()) {
            throw std::runtime_error(sessions.error);
        }
    } catch (const backend::SignInExpired&) {
        // The account has told the owner; the check comes again once they sign in.
    } catch (const std::exception& error) {
        log(std::string("[ERROR] Failed to check ended sessions: ") + error.what());
    }
}

void SessionSupervisor::forget_all() {
    std::vector<SessionRegistry::Entry> sessions;
    {
        std::lock_guard lock(lock_);
        sessions = sessions_.take_all();
        // They stay in the ledger: the next start's reconciliation takes them up.
        removals_.take_all();
        retries_.take_all();  // a new start tries every session at once
        // Their containers stay; the next start takes them up and offers a new password.
        unconfirmed_.take_all();
    }
    for (const auto& [session_id, entry] : sessions) {
        if (entry.tunnel) {
            entry.tunnel->terminate();
            log("Terminated tunnel for session " + session_id);
        }
    }
    std::vector<MetricsRegistry::Entry> workers;
    {
        std::lock_guard lock(lock_);
        workers = workers_.take_all();
    }
    for (const auto& [session_id, worker] : workers) {
        worker.stop->set();
        worker.finished->wait_for(wait_for_stopping_worker);
    }
}

void SessionSupervisor::forget(const std::string& session_id) {
    std::optional<SessionEntry> entry;
    {
        std::lock_guard lock(lock_);
        entry = sessions_.take(session_id);
        unconfirmed_.take(session_id);
    }
    if (entry && entry->tunnel) {
        entry->tunnel->terminate();
        log("Terminated tunnel for session " + session_id);
    }
    stop_worker(session_id);
}

void SessionSupervisor::reconcile(const StopSignal& stop) {
    const nlohmann::json host_id = setup_.backend().host_id_copy();
    std::vector<LedgerEntry> mine;
    std::set<std::string> in_ledger;
    const auto ledger_entries = ledger_.read_entries();
    if (!ledger_entries) {
        log("[WARNING] Sessions of the ledger are not resumed now: it cannot be read");
    }
    for (const auto& entry : ledger_entries.value_or(std::vector<LedgerEntry>{})) {
        in_ledger.insert(entry.container_id);
        if (entry.host_id == host_id) {
            mine.push_back(entry);
        }
    }

    std::vector<host::SessionContainer> containers;
    try {
        containers = host::list_session_containers();
    } catch (const std::exception& error) {
        log(std::string("[WARNING] Could not list session containers; earlier sessions are not "
                        "resumed: ") +
            error.what());
        return;
    }
    std::set<std::string> completed;
    bool completed_known = true;
    try {
        const backend::SessionList sessions = setup_.backend().completed_sessions();
        for (const auto& session : sessions.records) {
            completed.insert(session.id);
        }
        if (!sessions.error.empty()) {
            throw std::runtime_error(sessions.error);
        }
    } catch (const std::exception& error) {
        completed_known = false;
        log(std::string("[WARNING] Could not fetch completed sessions; none is removed now: ") +
            error.what());
    }

    for (const auto& entry : mine) {
        if (stop.is_set()) {
            return;
        }
        const auto container = std::find_if(
            containers.begin(), containers.end(),
            [&](const host::SessionContainer& c) { return c.id == entry.container_id; });
        if (completed.contains(entry.session_id)) {
            if (remove_session_container(entry.session_id, entry.container_id)) {
                ledger_.remove(entry.session_id);
                log("Session " + entry.session_id +
                    " was completed while the agent was stopped; its container was removed");
            }
        } else if (container != containers.end() && container->running) {
            resume(entry, "its container is still running");
        } else if (container != containers.end()) {
            // Stopped by a reboot, the engine or the owner: started again with the renter's
            // files and password, once its network's rules are back in place. One that will not
            // start stays in the ledger; the pass takes it up when the backend still lists the
            // session.
            if (setup_.prepare_launch) {
                const auto decision = setup_.prepare_launch();
                if (!decision.log_line.empty()) {
                    log(decision.log_line);
                }
                if (!decision.admitted) {
                    log("[WARNING] The container of session " + entry.session_id +
                        " is not started again until its isolation is in place");
                    continue;
                }
            }
            try {
                host::start_session_container(entry.container_id);
                resume(entry, "its container was started again");
            } catch (const std::exception& error) {
                log("[WARNING] The container of session " + entry.session_id +
                    " could not be started again: " + error.what());
            }
        } else {
            ledger_.remove(entry.session_id);
            log("Dropped session " + entry.session_id + " from the ledger: its container is gone");
        }
    }

    for (const auto& container : containers) {
        if (stop.is_set()) {
            return;
        }
        if (in_ledger.contains(container.id)) {
            continue;
        }
        // A labelled container names its session; one of an earlier version goes by the name
        // alone. An old-style name ("sess-" and 8 characters) matches no id exactly, so such a
        // container is only ever taken up through the ledger.
        std::string session_id = container.session_id;
        if (session_id.empty()) {
            for (const auto& id : completed) {
                if (host::find_session_container({container}, id) != nullptr) {
                    session_id = id;
                }
            }
        }
        if (completed.contains(session_id)) {
            if (remove_session_container(session_id, container.id)) {
                log("Removed container " + container.name + " of completed session " + session_id);
            }
        } else {
            log("Kept container " + container.name +
                (completed_known ? ": its session is not listed as completed"
                                 : ": completed sessions are unknown"));
        }
    }
}

void SessionSupervisor::resume(const LedgerEntry& entry, const std::string& how) {
    const Relay relay{entry.relay_host, entry.relay_port, entry.relay_user};
    // The container keeps the password its renter was given; only the tunnel and the worker
    // come back. A tunnel that cannot start yet is left to the watch.
    auto tunnel = make_tunnel(entry.session_id, entry.host_port, relay);
    {
        std::lock_guard lock(lock_);
        sessions_.set(entry.session_id, SessionEntry{tunnel, entry.container_id, true});
    }
    log("Resumed session " + entry.session_id + ": " + how);
    start_metrics(entry.session_id);
    tunnel->watch();
}

bool SessionSupervisor::is_handled(const std::string& session_id) const {
    std::lock_guard lock(lock_);
    if (sessions_.contains(session_id)) {
        return true;
    }
    const auto* retry = retries_.find_value(session_id);
    return retry != nullptr && std::chrono::steady_clock::now() < retry->at;
}

std::size_t SessionSupervisor::pending_removal_count() const {
    std::lock_guard lock(lock_);
    return removals_.size();
}

std::size_t SessionSupervisor::handled_count() const {
    std::lock_guard lock(lock_);
    return sessions_.size();
}

std::size_t SessionSupervisor::served_count() const {
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(
        std::count_if(sessions_.entries().begin(), sessions_.entries().end(),
                      [](const SessionRegistry::Entry& entry) { return entry.second.served; }));
}

std::vector<std::string> SessionSupervisor::served_container_ids() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> ids;
    for (const auto& [session_id, entry] : sessions_.entries()) {
        if (entry.served && !entry.container_id.empty()) {
            ids.push_back(entry.container_id);
        }
    }
    return ids;
}

std::size_t SessionSupervisor::worker_count() const {
    std::lock_guard lock(lock_);
    return workers_.size();
}

}  // namespace kestrova::agent

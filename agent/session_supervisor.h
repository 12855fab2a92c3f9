#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_ledger.h"
#include "agent/session_registry.h"
#include "agent/supervised_tunnel.h"
#include "backend/backend_api.h"
#include "core/stop_signal.h"
#include "host/session_containers.h"
#include "host/session_launch_guard.h"

namespace kestrova::agent {

// The life of the sessions this machine serves: provisioning, the tunnels and their healing, the
// metrics workers, teardown, the ledger that outlives the program, and picking sessions up again
// after a restart. It touches no control; everything it has to say goes to the log.
class SessionSupervisor {
  public:
    struct Setup {
        std::function<backend::BackendApi()> backend;
        std::function<void(const std::string&)> log;
        // Starts a thread that does not keep the program alive; the signal is set when it ends.
        std::function<std::shared_ptr<StopSignal>(std::function<void()>)> start_thread;
        std::string ledger_path;  // empty: the user's application data folder
        std::chrono::milliseconds removal_time_limit{120000};
        HealTiming heal;
        // Before each container start: the owner's limits, one GPU and the isolated network, or a
        // refusal. Unset: containers start with the engine's defaults and every GPU.
        std::function<host::LaunchDecision()> prepare_launch;
        // How long the backend may keep refusing a session's start before the session is given
        // up (its tunnel ended, a container made for it removed).
        std::chrono::milliseconds start_refusal_limit{std::chrono::minutes(30)};
    };

    // `lock` guards the registries (the controller's registry lock, which also guards the token).
    SessionSupervisor(std::mutex& lock, Setup setup);
    ~SessionSupervisor();
    SessionSupervisor(const SessionSupervisor&) = delete;
    SessionSupervisor& operator=(const SessionSupervisor&) = delete;

    // Turns a pending session into a container with a watched tunnel, tells the backend and starts
    // its metrics worker. Never fails. A container the session already has (stopped or not) is
    // taken up instead, with its files and its password; it is never removed here. When `stop` is
    // set before the backend hears of it, what was started is undone. A session whose start the
    // backend refuses is not ready: its start is offered again by confirm_starts. A start that
    // fails (docker, or a relay that does not take the forward up) is tried again after 5 s, then
    // after pauses doubling up to 5 minutes, as long as the session is pending; each kind of
    // failure is logged once. A record without a usable relay is not tried again.
    void provision(const backend::SessionRecord& session, const StopSignal* stop);
    // Offers the starts the backend refused again, with the same password, each after a pause
    // that doubles from 5 s up to 5 minutes; a start refused for longer than the limit gives the
    // session up. Nothing is called once `stop` is set.
    void confirm_starts(const StopSignal* stop);
    void start_metrics(const std::string& session_id);
    // The body of one metrics worker: one report every 2 s until `stop`. While reports fail, the
    // next try waits 2 s, then twice as long each time, up to 60 s; one warning per outage.
    void report_metrics(const std::string& session_id, const std::shared_ptr<StopSignal>& stop);
    // Ends the watch and the tunnel and stops the worker, whatever else happens; then removes the
    // container and forgets the session. A container that could not be removed (docker failed,
    // hung or could not be started) keeps the session in the ledger, and its removal is tried
    // again by the completed-session check of later passes. Never throws.
    void tear_down(const std::string& session_id);
    // The completed-session check of one pass; nothing is called once `stop` is set.
    void check_ended(const StopSignal* stop);
    // Before the first pass: the sessions of the ledger and the engine's session containers are
    // torn down, resumed or dropped by what the backend says of them.
    void reconcile(const StopSignal& stop);
    // Stop: every watch and tunnel ended, every worker told to stop; containers keep running and
    // stay in the ledger.
    void forget_all();
    // The same for one session.
    void forget(const std::string& session_id);
    // Tells every metrics worker to stop, without waiting.
    void stop_workers();

    // Provisioned, or waiting for the next try after a failed start: the agent loop leaves it be.
    bool is_handled(const std::string& session_id) const;
    // Sessions that were torn down but whose container is still to be removed.
    std::size_t pending_removal_count() const;
    std::size_t handled_count() const;
    // Sessions whose renters depend on this program running.
    std::size_t served_count() const;
    // The containers of those sessions.
    std::vector<std::string> served_container_ids() const;
    std::size_t worker_count() const;
    SessionLedger& ledger() { return ledger_; }

  private:
    struct Relay {
        std::string host;
        int port = 0;
        std::string user;
    };

    // A container ready for its session: made just now (`fresh`), or taken up.
    struct OpenedContainer {
        std::string container_id;
        int host_port = 0;
        std::string password;  // empty: the backend already holds the renter's password
        bool fresh = false;
    };
    // What a session runs on once its tunnel is up.
    struct Opening {
        std::string container_id;
        int host_port = 0;
        Relay relay;
        std::shared_ptr<SupervisedTunnel> tunnel;
    };
    struct UnconfirmedStart {
        Opening opening;
        std::string password;  // offered again as it was; never logged
        bool fresh = false;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point at;
        std::chrono::milliseconds pause{0};
        std::string reported_failure;
    };

    void take_up(const backend::SessionRecord& session, const host::SessionContainer& container,
                 const StopSignal* stop);
    void open_session(const backend::SessionRecord& session, const OpenedContainer& opened,
                      const StopSignal* stop);
    // The backend has the password: the session is recorded, reported on and healed.
    void serve(const std::string& session_id, const Opening& opening, const std::string& line);
    void give_up(const std::string& session_id, const UnconfirmedStart& start,
                 const std::string& refusal);
    // Empty when the backend took the start, else why not.
    std::string mark_started(const std::string& session_id, const std::string& password);
    // Starts the tunnel at once; the object holds no process when ssh could not be started.
    std::shared_ptr<SupervisedTunnel> make_tunnel(const std::string& session_id, int host_port,
                                                  const Relay& relay);
    void abandon(const std::string& session_id, const std::shared_ptr<SupervisedTunnel>& tunnel,
                 const OpenedContainer& opened);
    // Removes the container; on success the session leaves the ledger and the pending removals,
    // otherwise it becomes (or stays) a pending removal. True when it was removed.
    bool remove_session_container(const std::string& session_id, const std::string& container_id);
    void stop_worker(const std::string& session_id);
    // Schedules the next try of a session whose start failed; true when `failure` differs from
    // the failure last reported for it (each is reported once).
    bool note_failed_start(const std::string& session_id, const std::string& failure);
    // The owner's fence for a container start; unset (the start noted as failed) when refused.
    std::optional<host::LaunchDecision> admit_launch(const std::string& session_id);
    bool is_handled_now(const std::string& session_id) const;
    void resume(const LedgerEntry& entry, const std::string& how);
    void log(const std::string& message) const { setup_.log(message); }

    std::mutex& lock_;
    Setup setup_;
    SessionLedger ledger_;
    SessionRegistry sessions_;  // guarded by lock_
    MetricsRegistry workers_;   // guarded by lock_
    // Torn-down sessions whose container is still to be removed, with the last failure reported
    // for it (each failure is reported once). Guarded by lock_.
    struct PendingRemoval {
        std::string container_id;
        std::string reported_failure;
    };
    InsertionOrderedMap<PendingRemoval> removals_;
    // Sessions whose start failed: when the next try may come, the pause before it, and the
    // failure last reported. Guarded by lock_.
    struct RetryState {
        std::chrono::steady_clock::time_point at;
        std::chrono::milliseconds pause{0};
        std::string reported_failure;
    };
    InsertionOrderedMap<RetryState> retries_;
    // Provisioned sessions whose start the backend has not taken yet. Guarded by lock_.
    InsertionOrderedMap<UnconfirmedStart> unconfirmed_;
};

}  // namespace kestrova::agent

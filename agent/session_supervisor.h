#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/session_ledger.h"
#include "agent/session_registry.h"
#include "agent/supervised_tunnel.h"
#include "backend/backend_api.h"
#include "core/stop_signal.h"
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
    };

    // `lock` guards the registries (the controller's registry lock, which also guards the token).
    SessionSupervisor(std::mutex& lock, Setup setup);
    ~SessionSupervisor();
    SessionSupervisor(const SessionSupervisor&) = delete;
    SessionSupervisor& operator=(const SessionSupervisor&) = delete;

    // Turns a pending session into a container with a watched tunnel, tells the backend and starts
    // its metrics worker. Never fails. When `stop` is set before the backend hears of it, what was
    // started is undone. A start that fails (docker, or a relay that does not take the forward
    // up) is tried again after 5 s, then after pauses doubling up to 5 minutes, as long as the
    // session is pending; each kind of failure is logged once. A record without a usable relay is
    // not tried again.
    void provision(const nlohmann::json& session, const StopSignal* stop);
    void mark_started(const std::string& session_id, const std::string& password);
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

    // Starts the tunnel at once; the object holds no process when ssh could not be started.
    std::shared_ptr<SupervisedTunnel> make_tunnel(const std::string& session_id, int host_port,
                                                  const Relay& relay);
    void abandon(const std::string& session_id, const std::shared_ptr<SupervisedTunnel>& tunnel,
                 const std::string& container_id);
    // Removes the container; on success the session leaves the ledger and the pending removals,
    // otherwise it becomes (or stays) a pending removal. True when it was removed.
    bool remove_session_container(const std::string& session_id, const std::string& container_id);
    void stop_worker(const std::string& session_id);
    // Schedules the next try of a session whose start failed; true when `failure` differs from
    // the failure last reported for it (each is reported once).
    bool note_failed_start(const std::string& session_id, const std::string& failure);
    bool is_handled_now(const std::string& session_id) const;
    void resume(const LedgerEntry& entry);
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
};

}  // namespace kestrova::agent

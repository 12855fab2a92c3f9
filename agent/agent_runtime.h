#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/session_fence.h"
#include "agent/session_supervisor.h"
#include "core/background_threads.h"
#include "core/stop_signal.h"

namespace kestrova::backend {
class Account;
}

namespace kestrova::agent {

// The agent: a loop that polls the backend for pending sessions and serves them through the
// session supervisor, which it owns. Start and Stop return at once; the loop and the ending of
// tunnels run on threads of their own, and what the owner sees arrives as signals on the
// runtime's thread. A pass's session list is dropped once the loop that read it was stopped.
class AgentRuntime : public QObject {
    Q_OBJECT

  public:
    struct Setup {
        backend::Account* account = nullptr;
        std::function<void(const std::string&)> log;
        ThreadStarter start_thread;
        std::string ledger_path;  // empty: the user's application data folder
        std::chrono::milliseconds removal_time_limit{120000};
        HealTiming heal;
        std::chrono::milliseconds start_refusal_limit{std::chrono::minutes(30)};
        // The owner's settings (session limits, isolation); empty: the user's own.
        std::string settings_path;
        // The session network and its rules' names; tests give their own.
        host::NetworkPlan network_plan;
        // How often the writable layers of served containers are measured.
        std::chrono::milliseconds disk_check_interval{60000};
    };

    enum class StartAnswer { started, not_signed_in, already_running };

    explicit AgentRuntime(Setup setup, QObject* parent = nullptr);
    ~AgentRuntime() override;

    StartAnswer start();
    // Ends the loop, every tunnel and every metrics worker; containers keep running and stay in
    // the ledger. `then` runs on the runtime's thread once everything has ended: at once when the
    // agent is not running, after the stop under way when it is stopping.
    void stop(std::function<void()> then = {});
    // For an owner that goes away while the program goes on (tests): signals every thread to end
    // without waiting.
    void signal_exit();

    // Paused: no new session is provisioned; live sessions go on serving and completed ones are
    // still torn down. Logged when it changes; resuming looks for sessions at once.
    void set_rentals_paused(bool paused);
    bool rentals_paused() const { return rentals_paused_; }

    bool is_running() const { return running_; }
    bool is_stopping() const { return stopping_; }
    std::size_t served_count() const { return supervisor_->served_count(); }
    SessionSupervisor& supervisor() { return *supervisor_; }

    // The owner changed the settings: sessions started from now on get the new values.
    void settings_changed();
    // Reads the owner's limits off this thread; `then` gets them on the runtime's thread.
    void read_limits(std::function<void(const OwnerLimits&)> then);

  signals:
    // One row per session of the latest pass: label, status, GPU and renter.
    void sessionsChanged(const QList<QStringList>& rows);
    void starting();
    void stopping();
    void stopped();
    // How sessions are fenced in, and the limits in force, each as one line for the owner.
    void isolationChanged(const QString& status);
    void limitsChanged(const QString& line);

  private:
    void loop(const std::shared_ptr<StopSignal>& stop_signal);
    bool run_pass(const std::shared_ptr<StopSignal>& stop_signal);
    // Waits for the next pass: ended early by Stop and by a wake (the owner signed in again or
    // resumed rentals).
    void wait_for_next_pass(const StopSignal& stop_signal, std::chrono::milliseconds pause);
    void finish_stop();
    host::LaunchDecision prepare_launch();
    void report_fence();
    // Pauses served containers whose writable layer went over the owner's disk limit.
    void check_disk();
    void log(const std::string& message) const { setup_.log(message); }

    Setup setup_;
    std::mutex registry_lock_;
    std::unique_ptr<SessionFence> fence_;
    std::unique_ptr<SessionSupervisor> supervisor_;
    std::set<std::string> paused_for_disk_;  // loop thread only
    bool running_ = false;                   // runtime's thread only
    bool stopping_ = false;                  // runtime's thread only
    std::shared_ptr<StopSignal> stop_signal_;
    // Set when the loop started last has returned: a new loop waits for it before its first
    // pass, so two loops never provision at once.
    std::shared_ptr<StopSignal> loop_finished_;
    std::vector<std::function<void()>> after_stop_;
    std::atomic<bool> rentals_paused_{false};
    std::atomic<bool> wake_requested_{false};
};

}  // namespace kestrova::agent

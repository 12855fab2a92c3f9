/*
 * Keeps one session's relay tunnel running. The constructor holds the first handle, and watch()
 * starts a thread running watch_loop, which polls the handle and restarts a dead ssh with a
 * doubling delay until terminate() or the destructor sets watch_stop_. mutex_ guards handle_ and
 * terminated_, so a restart that finishes after terminate() is ended rather than kept. join_mutex_
 * keeps two threads from joining the watcher at once.
 */
#include "agent/supervised_tunnel.h"

#include <algorithm>

namespace kestrova::agent {

SupervisedTunnel::SupervisedTunnel(std::string session_id, host::TunnelHandle first, Start start,
                                   Log log, HealTiming timing)
    : session_id_(std::move(session_id)),
      start_(std::move(start)),
      log_(std::move(log)),
      timing_(timing),
      handle_(std::move(first)) {}

SupervisedTunnel::~SupervisedTunnel() {
    // Setting the stop first wakes the loop from its poll or back-off wait, so the join below does
    // not sit out a whole delay.
    watch_stop_.set();
    std::lock_guard join_lock(join_mutex_);
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

host::TunnelHandle SupervisedTunnel::current() {
    std::lock_guard lock(mutex_);
    return handle_;
}

bool SupervisedTunnel::has_process() {
    return current() != nullptr;
}

bool SupervisedTunnel::alive() {
    const auto handle = current();
    return handle && !handle->has_ended();
}

void SupervisedTunnel::watch() {
    std::lock_guard lock(mutex_);
    // A terminated tunnel, or one already being watched, gets no second thread; the check runs
    // under mutex_ so it cannot race terminate() or another watch().
    if (terminated_ || watcher_.joinable()) {
        return;
    }
    watcher_ = std::thread([this] { watch_loop(); });
}

void SupervisedTunnel::terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    watch_stop_.set();
    {
        std::lock_guard join_lock(join_mutex_);
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }
    // The ssh is ended only after the watcher has joined, so no restart can replace the handle
    // afterwards.
    if (const auto handle = current()) {
        handle->terminate();
    }
}

void SupervisedTunnel::watch_loop() {
    using Clock = std::chrono::steady_clock;
    auto delay = timing_.first_delay;
    auto started_at = Clock::now();
    bool loss_reported = false;
    bool start_failure_reported = false;
    while (!watch_stop_.wait_for(timing_.poll)) {
        if (alive()) {
            // The back-off resets only once a tunnel has stayed alive for healthy_after since its
            // last (re)start.
            if (Clock::now() - started_at >= timing_.healthy_after) {
                delay = timing_.first_delay;
                loss_reported = false;
                start_failure_reported = false;
            }
            continue;
        }
        // One warning per outage; the restarts themselves are spaced out by the back-off.
        if (!loss_reported) {
            log_("[WARNING] Tunnel for session " + session_id_ + " has ended; restarting it");
            loss_reported = true;
        }
        if (watch_stop_.wait_for(delay)) {
            return;
        }
        // With the default timing the waits run 1 s, 2 s, 4 s and so on, capped at 60 s.
        delay = std::min(delay * 2, timing_.longest_delay);
        auto restarted = start_();
        // An ssh that ended before the relay took up its forward (relay down, login refused, no
        // answer in time) is a failed restart, not a tunnel.
        if (restarted && restarted->has_ended()) {
            restarted = nullptr;
        }
        bool was_terminated = false;
        {
            std::lock_guard lock(mutex_);
            // If terminate() ran while start_() was working, the new ssh is ended below instead of
            // being installed.
            was_terminated = terminated_;
            if (restarted && !was_terminated) {
                handle_ = restarted;
            }
        }
        if (was_terminated) {
            if (restarted) {
                restarted->terminate();
            }
            return;
        }
        started_at = Clock::now();
        if (restarted) {
            log_("Tunnel for session " + session_id_ + " restarted");
        } else if (!start_failure_reported) {
            log_("[WARNING] Tunnel for session " + session_id_ + " could not be restarted");
            start_failure_reported = true;
        }
    }
}

}  // namespace kestrova::agent

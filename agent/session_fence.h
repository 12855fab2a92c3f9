#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/session_launch_guard.h"
#include "host/session_limits.h"
#include "host/session_network.h"

class QSettings;

namespace kestrova::agent {

// The owner's settings: `path` empty means the user's own; otherwise an INI file (tests).
std::unique_ptr<QSettings> open_owner_settings(const std::string& path);

// "Limits per session: 12 GiB memory, 3 CPUs, 4096 processes, 50 GiB disk".
std::string limits_line(const host::SessionLimits& limits);

// The isolation status that the settings alone tell, before a start has checked the rules.
std::string settings_status(const host::SessionLimits& limits);

struct OwnerLimits {
    host::SessionLimits limits;
    // What the engine says it has; unset when it could not be asked.
    std::optional<host::MachineResources> machine;
};

// The owner's limits over defaults derived from the engine's machine. Blocking: asks the engine.
OwnerLimits read_owner_limits(const std::string& settings_path);

// The limits and isolation that new session containers get, from the owner's settings. Read anew
// by `reload`, and before the next start once the settings changed or while the engine has not
// told its size yet. Blocking calls; the agent loop's thread makes them.
class SessionFence {
  public:
    SessionFence(std::string settings_path, host::NetworkPlan plan,
                 std::function<void(const std::string&)> log);

    // Logs a warning when the engine could not be asked.
    void reload();
    // The settings changed: the next start reads them again.
    void mark_stale() { stale_ = true; }
    // What the next container starts with, or a refusal. A refusal is logged once while it stays
    // the same, not at every pass that tries the session again.
    host::LaunchDecision prepare();
    // How sessions are fenced in; before the first start, what is known from the settings.
    std::string status_text() const;
    host::SessionLimits limits() const;

  private:
    const std::string settings_path_;
    const host::NetworkPlan plan_;
    const std::function<void(const std::string&)> log_;
    std::atomic<bool> stale_{true};
    mutable std::mutex mutex_;
    host::SessionLimits limits_;                       // guarded by mutex_
    std::shared_ptr<host::SessionLaunchGuard> guard_;  // guarded by mutex_
    bool engine_answered_ = false;                     // guarded by mutex_
    bool fallback_reported_ = false;                   // guarded by mutex_
    bool checked_ = false;                             // guarded by mutex_
    std::string last_refusal_;                         // guarded by mutex_
};

}  // namespace kestrova::agent

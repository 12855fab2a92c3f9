/*
 * Turns the owner's settings into the per-session limits and network isolation that new containers
 * get. read_owner_limits lays the saved settings over defaults sized from the engine, or from a
 * fallback machine when the engine gives no size. SessionFence keeps the result and a launch guard
 * built from it under one mutex. prepare reloads first when needed and then asks that guard.
 */
#include "agent/session_fence.h"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <thread>
#include <utility>

namespace kestrova::agent {
namespace {

constexpr long long mib_per_gib = 1024;
// Until the engine tells its size, defaults fit a small machine; the guard checks the values
// against the engine again before each start.
constexpr long long fallback_memory_mib = 4 * mib_per_gib;

// Whole gibibytes print as GiB and anything else as MiB: 4096 gives "4 GiB", while 3000 gives
// "3000 MiB".
std::string memory_text(long long mib) {
    return mib % mib_per_gib == 0 ? std::to_string(mib / mib_per_gib) + " GiB"
                                  : std::to_string(mib) + " MiB";
}

host::MachineResources fallback_machine() {
    // hardware_concurrency returns 0 when it cannot tell, so at least one CPU is assumed.
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return {fallback_memory_mib, cpus};
}

}  // namespace

std::unique_ptr<QSettings> open_owner_settings(const std::string& path) {
    if (path.empty()) {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("Kestrova"),
                                           QStringLiteral("Compute Agent"));
    }
    return std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
}

std::string limits_line(const host::SessionLimits& limits) {
    return "Limits per session: " + memory_text(limits.memory_mib) + " memory, " +
           std::to_string(limits.cpus) + (limits.cpus == 1 ? " CPU, " : " CPUs, ") +
           std::to_string(limits.pids) + " processes, " + std::to_string(limits.disk_gib) +
           " GiB disk";
}

std::string settings_status(const host::SessionLimits& limits) {
    return limits.network_isolation ? "Network isolation on: checked before each session starts"
                                    : "Network isolation off: renters reach this machine's network";
}

OwnerLimits read_owner_limits(const std::string& settings_path) {
    OwnerLimits read;
    read.machine = host::engine_resources();
    const auto settings = open_owner_settings(settings_path);
    read.limits = host::load_limits(
        *settings, host::default_limits(read.machine.value_or(fallback_machine())));
    return read;
}

SessionFence::SessionFence(std::string settings_path, host::NetworkPlan plan,
                           std::function<void(const std::string&)> log)
    : settings_path_(std::move(settings_path)), plan_(std::move(plan)), log_(std::move(log)) {}

void SessionFence::reload() {
    // Cleared before the read, so a mark_stale that lands during it stays set and the next prepare
    // reads again.
    stale_ = false;
    const OwnerLimits read = read_owner_limits(settings_path_);
    {
        std::lock_guard lock(mutex_);
        // fallback_reported_ follows the latest outcome, so the warning comes once per run of
        // silent answers, and again after the engine answered and then fell silent.
        if (!read.machine && !fallback_reported_) {
            log_(
                "[WARNING] The Docker engine did not say how much memory and how many CPUs it "
                "has: until it does, settings left at their defaults are those of a " +
                memory_text(fallback_memory_mib) + " machine");
        }
        fallback_reported_ = !read.machine;
        engine_answered_ = read.machine.has_value();
        limits_ = read.limits;
        guard_ = std::make_shared<host::SessionLaunchGuard>(read.limits, plan_);
        // A fresh guard has checked nothing, so status_text goes back to what the settings alone
        // tell.
        checked_ = false;
    }
}

host::LaunchDecision SessionFence::prepare() {
    bool engine_answered = false;
    {
        std::lock_guard lock(mutex_);
        engine_answered = engine_answered_ && guard_;
    }
    // Reloading while the engine is silent lets the fallback defaults give way to the engine's own
    // size as soon as it answers.
    if (stale_ || !engine_answered) {
        reload();
    }
    std::shared_ptr<host::SessionLaunchGuard> guard;
    {
        std::lock_guard lock(mutex_);
        guard = guard_;
    }
    // The guard is copied out under the lock and asked outside it, so a reload on another thread
    // can replace guard_ without ending the guard in use.
    host::LaunchDecision decision = guard->prepare();
    std::lock_guard lock(mutex_);
    checked_ = true;
    if (decision.admitted) {
        last_refusal_.clear();
    } else if (decision.log_line == last_refusal_) {
        decision.log_line.clear();
    } else {
        last_refusal_ = decision.log_line;
    }
    return decision;
}

std::string SessionFence::status_text() const {
    std::lock_guard lock(mutex_);
    if (checked_ && guard_) {
        return guard_->status_text();
    }
    return settings_status(limits_);
}

host::SessionLimits SessionFence::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

}  // namespace kestrova::agent

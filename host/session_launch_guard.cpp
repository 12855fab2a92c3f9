/*
 * Turns the owner's session limits and a network plan into a decision for each start. prepare
 * checks the limits against what the engine reports, picks a GPU, forms the container options,
 * adds the disk quota where the engine supports one, and puts the network isolation in place when
 * it is on. The mutex guards the status line that status_text hands out and the last warning
 * logged. A warning is logged only when it differs from the one remembered at the previous
 * admitted start, so repeated starts do not repeat it; a refused start leaves the remembered
 * warning as it was.
 */
#include "host/session_launch_guard.h"

#include <utility>

#include "host/gpu_selection.h"
#include "host/session_confinement.h"
#include "host/session_disk.h"

namespace kestrova::host {

// With isolation off, any step result admits; with it on, only an ok step does, so the not-ok
// placeholder that prepare passes when isolation is off is never looked at.
bool admits(bool isolation_on, const StepResult& isolation) {
    return !isolation_on || isolation.ok;
}

SessionLaunchGuard::SessionLaunchGuard(SessionLimits limits, NetworkPlan plan)
    : limits_(std::move(limits)), plan_(std::move(plan)) {}

StepResult SessionLaunchGuard::put_isolation_in_place() {
    // The network comes first: a failure here ends the step with the network's own reason, and the
    // rules are not touched.
    if (auto network = ensure_network(plan_); !network.ok) {
        return network;
    }
    // Rules that already verify are left alone, and the step reports ok with an empty reason.
    if (verify_rules(plan_, limits_.dns_resolver).ok) {
        return {true, {}};
    }
    // Missing after an engine restart, or never installed: installing checks them afterwards.
    return install_rules(plan_, limits_.dns_resolver);
}

LaunchDecision SessionLaunchGuard::prepare() {
    LaunchDecision decision;
    std::string warning;
    // When the engine cannot be asked, the limits go unchecked and the start goes on; when it can,
    // only the first of the errors reaches the log and the status.
    if (const auto machine = engine_resources()) {
        const auto errors = validation_errors(limits_, *machine);
        if (!errors.empty()) {
            decision.log_line =
                "[ERROR] Session not started: the session settings cannot be used: " +
                errors.front();
            std::lock_guard lock(mutex_);
            status_ = "Sessions refused: " + errors.front();
            return decision;
        }
    }

    const auto gpu = choose_gpu(list_gpus(), limits_.gpu_device);
    // A GPU problem never refuses a start; it only becomes the warning for the log.
    if (!gpu.problem.empty()) {
        warning = "[WARNING] Sessions run without a GPU: " + gpu.problem;
    }
    decision.options = confined_options(limits_, gpu);
    // Elsewhere the disk is watched by measuring (session_disk.h).
    if (engine_storage_quota_supported()) {
        const auto disk = disk_arguments(limits_.disk_gib);
        decision.options.arguments.insert(decision.options.arguments.end(), disk.begin(),
                                          disk.end());
    }

    const StepResult isolation =
        limits_.network_isolation ? put_isolation_in_place() : StepResult{false, {}};
    decision.admitted = admits(limits_.network_isolation, isolation);
    std::string status;
    if (!decision.admitted) {
        decision.log_line =
            "[ERROR] Session not started: renters could not be kept off this machine's network (" +
            isolation.reason + ")";
        status = "Sessions refused: network isolation cannot be put in place";
    } else if (limits_.network_isolation) {
        const auto network = network_arguments(plan_, limits_.dns_resolver);
        decision.options.arguments.insert(decision.options.arguments.end(), network.begin(),
                                          network.end());
        status = "Sessions isolated from this machine's network";
    } else {
        warning =
            "[WARNING] Network isolation is switched off in the settings: renters reach "
            "everything this machine reaches";
        status = "Network isolation off: renters reach this machine's network";
    }

    std::lock_guard lock(mutex_);
    status_ = status;
    // If the warning is now empty after an earlier non-empty one, log_line stays empty, so nothing
    // is logged, but the remembered warning is cleared.
    if (decision.admitted && warning != last_warning_) {
        decision.log_line = warning;
    }
    if (decision.admitted) {
        last_warning_ = warning;
    }
    return decision;
}

std::string SessionLaunchGuard::status_text() const {
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace kestrova::host

#pragma once

#include <mutex>
#include <string>

#include "host/container_options.h"
#include "host/session_limits.h"
#include "host/session_network.h"

// Decides, before each session start, whether a container may start and with what: the owner's
// limits, the capabilities, one GPU and the isolated network. A session is refused when the
// isolation cannot be put in place, unless the owner switched it off.
namespace kestrova::host {

struct LaunchDecision {
    bool admitted = false;
    std::string log_line;  // for the log; empty when there is nothing new to say
    ContainerOptions options;
};

// The policy on its own: with isolation on, only a network whose rules are in place will do.
bool admits(bool isolation_on, const StepResult& isolation);

class SessionLaunchGuard {
  public:
    explicit SessionLaunchGuard(SessionLimits limits, NetworkPlan plan = {});

    // Checks the rules (installing them again when they are gone) and forms the start's options.
    LaunchDecision prepare();
    // One line on how sessions are fenced in right now, for the window.
    std::string status_text() const;

  private:
    StepResult put_isolation_in_place();

    SessionLimits limits_;
    NetworkPlan plan_;
    mutable std::mutex mutex_;
    std::string status_;        // guarded by mutex_
    std::string last_warning_;  // guarded by mutex_
};

}  // namespace kestrova::host

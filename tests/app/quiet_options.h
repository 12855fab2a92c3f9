#pragma once

#include "app/agent_gui_options.h"

namespace kestrova::testing {

// A controller for window tests: no prerequisite check runs at start, and the status labels are
// the Windows host's.
inline AgentGUIOptions quiet_options() {
    AgentGUIOptions options;
    options.check_prerequisites_at_start = false;
    options.readiness_host = platform::HostSystem::windows;
    return options;
}

}  // namespace kestrova::testing

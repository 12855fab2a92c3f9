#pragma once

#include "app/agent_gui_options.h"

namespace kestrova::testing {

// A controller for window tests: no prerequisite check runs at start.
inline AgentGUIOptions quiet_options() {
    AgentGUIOptions options;
    options.check_prerequisites_at_start = false;
    return options;
}

}  // namespace kestrova::testing

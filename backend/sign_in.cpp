#include "app/agent_gui.h"

namespace kestrova {

void AgentGUI::_login() {}

void AgentGUI::_get_host_info() {}

void AgentGUI::_load_gpu_info() {}

void AgentGUI::_logout() { _stop_agent(); }

}  // namespace kestrova

#include "app/agent_gui.h"

namespace kestrova {

void AgentGUI::_start_agent() {}

void AgentGUI::_stop_agent() {}

void AgentGUI::_agent_loop(std::shared_ptr<StopSignal> /*stop_signal*/) {}

void AgentGUI::_update_session_tree(const nlohmann::json& /*sessions*/) {}

void AgentGUI::_check_ended_sessions() {}

}  // namespace kestrova

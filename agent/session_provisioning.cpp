#include "app/agent_gui.h"

namespace kestrova {

void AgentGUI::_process_new_session(const nlohmann::json& /*session*/) {}

int AgentGUI::_get_free_port() { return 0; }

void AgentGUI::_mark_session_started(const std::string& /*session_id*/,
                                     const std::string& /*password*/) {}

void AgentGUI::_start_metrics_thread(const std::string& /*session_id*/) {}

void AgentGUI::metrics_loop(const std::string& /*session_id*/,
                            std::shared_ptr<StopSignal> /*stop_signal*/) {}

void AgentGUI::_cleanup_session(const std::string& /*session_id*/) {}

}  // namespace kestrova

#include "app/agent_gui.h"

namespace kestrova {

void AgentGUI::_check_prerequisites() {}

void AgentGUI::check_in_thread() {}

bool AgentGUI::_check_wsl() { return false; }

bool AgentGUI::_check_docker() { return false; }

std::string AgentGUI::_docker_cmd() { return "docker"; }

bool AgentGUI::_check_docker_installed() { return false; }

bool AgentGUI::_start_docker_desktop() { return false; }

void AgentGUI::_refresh_prerequisites() {}

void AgentGUI::refresh_in_thread() {}

}  // namespace kestrova

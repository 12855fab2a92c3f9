#include "app/agent_gui.h"

namespace kestrova {

bool AgentGUI::_check_ubuntu() { return false; }

bool AgentGUI::_check_ubuntu_quiet_list() { return false; }

bool AgentGUI::_check_ubuntu_verbose_list() { return false; }

bool AgentGUI::_check_ubuntu_command() { return false; }

bool AgentGUI::_check_ubuntu_specific() { return false; }

std::string AgentGUI::_wsl_cmd() { return "wsl"; }

void AgentGUI::_debug_wsl_installations() {}

}  // namespace kestrova

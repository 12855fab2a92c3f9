#include "app/agent_gui.h"

namespace kestrova {

void AgentGUI::_show_setup_button() {}

void AgentGUI::_run_setup_wizard() {}

void AgentGUI::wizard_in_thread() {}

}  // namespace kestrova

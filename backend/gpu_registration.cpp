#include "app/agent_gui.h"

namespace kestrova {

void AgentGUI::_detect_gpu() {}

void AgentGUI::_register_gpu() {}

}  // namespace kestrova

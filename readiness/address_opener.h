#pragma once

#include <string>

namespace kestrova {

class AgentGUI;

namespace readiness {

// Opens an address through the controller's opener when it has one (tests), else in the
// desktop's default handler, asked on the UI thread where the desktop services expect to be
// called. Opening is a courtesy: its outcome is not reported and never stops the caller.
void open_address(AgentGUI& gui, const std::string& address);

}  // namespace readiness
}  // namespace kestrova

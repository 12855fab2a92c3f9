/*
 * Uses the controller's opener when one is set; otherwise it posts the URL, captured by value, to
 * the UI thread for the desktop services. Any exception ends the attempt quietly.
 */
#include "readiness/address_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/agent_gui.h"

namespace kestrova::readiness {

void open_address(AgentGUI& gui, const std::string& address) {
    try {
        if (gui.options().open_address) {
            gui.options().open_address(address);
            return;
        }
        gui.post([url = QUrl(QString::fromStdString(address))] { QDesktopServices::openUrl(url); });
    } catch (...) {
    }
}

}  // namespace kestrova::readiness

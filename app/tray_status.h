#pragma once

#include <QString>
#include <cstddef>

namespace kestrova {

// What the tray shows of the agent.
struct TrayFacts {
    bool signed_in = false;
    bool serving = false;      // the agent runs (also while it has no session yet)
    std::size_t sessions = 0;  // sessions it serves now
    QString attention;         // why the owner should look, or empty
    bool can_start = false;    // the window's Start would act now
    bool can_stop = false;
    bool rentals_paused = false;  // no new sessions are taken
};

enum class TrayLook { signed_out, ready, serving, attention };

TrayLook tray_look(const TrayFacts& facts);
// One line: "Signed out", "Ready", "Serving 2 sessions", "Needs attention: ...".
QString tray_status_text(const TrayFacts& facts);

}  // namespace kestrova

/*
 * Turns the window's facts into one tray look and one status line. tray_status_text switches on
 * tray_look, so the text and the icon colour always agree.
 */
#include "app/tray_status.h"

namespace kestrova {

TrayLook tray_look(const TrayFacts& facts) {
    // An attention reason outranks serving and sign-in, so a serving agent with a reason shows
    // attention.
    if (!facts.attention.isEmpty()) {
        return TrayLook::attention;
    }
    if (facts.serving) {
        return TrayLook::serving;
    }
    return facts.signed_in ? TrayLook::ready : TrayLook::signed_out;
}

QString tray_status_text(const TrayFacts& facts) {
    switch (tray_look(facts)) {
        case TrayLook::attention:
            return QStringLiteral("Needs attention: ") + facts.attention;
        case TrayLook::serving:
            // Singular only for exactly one session, so 0 gives "Serving 0 sessions".
            return facts.sessions == 1 ? QStringLiteral("Serving 1 session")
                                       : QStringLiteral("Serving %1 sessions").arg(facts.sessions);
        case TrayLook::ready:
            return QStringLiteral("Ready");
        // Breaking out leads to the return below, which also covers a value outside the enum.
        case TrayLook::signed_out:
            break;
    }
    return QStringLiteral("Signed out");
}

}  // namespace kestrova

#pragma once

#include <QSettings>

// The owner's choices kept across runs, in the settings that agent::open_owner_settings opens.
namespace kestrova::owner_settings {

bool rentals_paused(const QSettings& settings);
// Written through at once, so that a program killed next keeps the choice.
void set_rentals_paused(QSettings& settings, bool paused);

}  // namespace kestrova::owner_settings

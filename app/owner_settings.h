#pragma once

#include <QSettings>

// The owner's choices kept across runs, in the settings that agent::open_owner_settings opens.
namespace kestrova::owner_settings {

bool rentals_paused(const QSettings& settings);
// Written through at once, so that a program killed next keeps the choice.
void set_rentals_paused(QSettings& settings, bool paused);

// The agent served when the program last ended: only the owner's Stop or sign-out clears it, so
// a program that was closed, killed, crashed or rebooted while serving serves again when it
// starts with a kept sign-in.
bool was_serving(const QSettings& settings);
void set_serving(QSettings& settings, bool serving);

}  // namespace kestrova::owner_settings

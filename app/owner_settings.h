#pragma once

#include <QSettings>
#include <memory>
#include <string>

namespace kestrova::owner_settings {

// The owner's choices kept across runs: in `file` (INI) when given, else in the user's own
// settings store for this program (the registry on Windows, a file under ~/.config on Linux).
std::unique_ptr<QSettings> open(const std::string& file);

bool rentals_paused(const QSettings& settings);
// Written through at once, so that a program killed next keeps the choice.
void set_rentals_paused(QSettings& settings, bool paused);

}  // namespace kestrova::owner_settings

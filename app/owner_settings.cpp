/*
 * Reads and writes two owner choices, rentals paused and serving, under fixed keys in a QSettings
 * store.
 */
#include "app/owner_settings.h"

namespace kestrova::owner_settings {
namespace {

const QString rentals_paused_key = QStringLiteral("rentals/paused");
const QString serving_key = QStringLiteral("agent/serving");

}  // namespace

bool rentals_paused(const QSettings& settings) {
    // A key never written reads as false.
    return settings.value(rentals_paused_key, false).toBool();
}

void set_rentals_paused(QSettings& settings, bool paused) {
    settings.setValue(rentals_paused_key, paused);
    settings.sync();
}

bool was_serving(const QSettings& settings) {
    return settings.value(serving_key, false).toBool();
}

void set_serving(QSettings& settings, bool serving) {
    settings.setValue(serving_key, serving);
    settings.sync();
}

}  // namespace kestrova::owner_settings

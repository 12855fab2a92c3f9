#include "app/owner_settings.h"

namespace kestrova::owner_settings {
namespace {

const QString rentals_paused_key = QStringLiteral("rentals/paused");

}  // namespace

std::unique_ptr<QSettings> open(const std::string& file) {
    if (!file.empty()) {
        return std::make_unique<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Kestrova"), QStringLiteral("Compute Agent"));
}

bool rentals_paused(const QSettings& settings) {
    return settings.value(rentals_paused_key, false).toBool();
}

void set_rentals_paused(QSettings& settings, bool paused) {
    settings.setValue(rentals_paused_key, paused);
    settings.sync();
}

}  // namespace kestrova::owner_settings

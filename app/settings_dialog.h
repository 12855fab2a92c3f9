#pragma once

#include <QDialog>

#include "agent/session_fence.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kestrova {

// The owner's session limits and network isolation. Save keeps the dialog open with a message
// while a value is one the machine cannot give; only valid values are accepted.
class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    // `current.machine` unset: the engine did not answer, so only what makes no sense on any
    // machine is refused here; the values are checked against the engine before each start.
    SettingsDialog(const agent::OwnerLimits& current, QWidget* parent);

    // The values as accepted.
    const host::SessionLimits& limits() const { return limits_; }
    // The owner's choice to start the program at login, shown as `enabled` until changed.
    void show_start_at_login(bool enabled);
    bool start_at_login() const;

  private:
    void try_accept();
    host::SessionLimits entered() const;

    host::SessionLimits limits_;
    std::optional<host::MachineResources> machine_;
    QSpinBox* memory_ = nullptr;
    QSpinBox* cpus_ = nullptr;
    QSpinBox* pids_ = nullptr;
    QSpinBox* shm_ = nullptr;
    QSpinBox* disk_ = nullptr;
    QLineEdit* gpu_ = nullptr;
    QLineEdit* resolver_ = nullptr;
    QCheckBox* isolation_ = nullptr;
    QCheckBox* start_at_login_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace kestrova

/*
 * Builds the session settings dialog from the owner's current limits, lets the owner edit them and
 * closes on Save only when host::validation_errors finds nothing. The controls are filled from a
 * copy of the limits; entered reads them back over that copy, try_accept checks the result against
 * the engine's machine figures when there are any, or against figures built from the entered
 * values when there are none, and only then stores it in limits_ and accepts. The start-at-login
 * box is set and read through its own pair of methods and is not part of the limits.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {
namespace {

// 2^30, the upper bound of every spin box.
constexpr int largest_entry = 1 << 30;

QSpinBox* make_spin(const char* name, long long value, const char* suffix, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromUtf8(name));
    // Wide bounds: a value the machine cannot give gets a message rather than a silent clamp.
    spin->setRange(0, largest_entry);
    // Clamped before the cast so it cannot overflow int: a stored 5000000000 shows as 1073741824
    // and a negative value as 0, and saving writes back what is shown.
    spin->setValue(static_cast<int>(std::clamp<long long>(value, 0, largest_entry)));
    spin->setSuffix(QString::fromUtf8(suffix));
    return spin;
}

QLineEdit* make_line(const char* name, const std::string& value, QWidget* parent) {
    auto* line = new QLineEdit(QString::fromStdString(value), parent);
    line->setObjectName(QString::fromUtf8(name));
    return line;
}

}  // namespace

// limits_ holds the values passed in until a Save passes the checks, so after Cancel limits()
// still returns them.
SettingsDialog::SettingsDialog(const agent::OwnerLimits& current, QWidget* parent)
    : QDialog(parent), limits_(current.limits), machine_(current.machine) {
    setObjectName(QStringLiteral("settings_dialog"));
    setWindowTitle(QStringLiteral("Session Settings"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    column->addLayout(form);

    memory_ = make_spin("settings_memory", limits_.memory_mib, " MiB", this);
    cpus_ = make_spin("settings_cpus", limits_.cpus, "", this);
    pids_ = make_spin("settings_pids", limits_.pids, "", this);
    shm_ = make_spin("settings_shm", limits_.shm_mib, " MiB", this);
    disk_ = make_spin("settings_disk", limits_.disk_gib, " GiB", this);
    gpu_ = make_line("settings_gpu", limits_.gpu_device, this);
    gpu_->setPlaceholderText(QStringLiteral("the first GPU nvidia-smi lists"));
    resolver_ = make_line("settings_dns_resolver", limits_.dns_resolver, this);
    resolver_->setPlaceholderText(QStringLiteral("this machine's own resolvers"));
    isolation_ = new QCheckBox(
        QStringLiteral("Keep renters off this machine's network (local network, this PC, other "
                       "sessions)"),
        this);
    isolation_->setObjectName(QStringLiteral("settings_isolation"));
    isolation_->setChecked(limits_.network_isolation);

    form->addRow(QStringLiteral("Memory:"), memory_);
    form->addRow(QStringLiteral("CPUs:"), cpus_);
    form->addRow(QStringLiteral("Processes:"), pids_);
    form->addRow(QStringLiteral("Shared memory:"), shm_);
    form->addRow(QStringLiteral("Disk:"), disk_);
    form->addRow(QStringLiteral("GPU (index or UUID):"), gpu_);
    form->addRow(QStringLiteral("DNS resolver:"), resolver_);
    column->addWidget(isolation_);
    start_at_login_ = new QCheckBox(
        QStringLiteral("Start the agent when I log in to this computer (in the tray)"), this);
    start_at_login_->setObjectName(QStringLiteral("settings_start_at_login"));
    column->addWidget(start_at_login_);

    // The note is added only when there are no machine figures.
    if (!machine_) {
        auto* note = new QLabel(
            QStringLiteral("The Docker engine did not answer: the values are checked against it "
                           "before each session starts."),
            this);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("settings_error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c00000"));
    // Hidden until a Save fails the checks.
    error_->hide();
    column->addWidget(error_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("settings_save"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("settings_cancel"));
    column->addWidget(buttons);
    // Save goes through try_accept instead of straight to accept, so invalid values keep the
    // dialog open; Cancel rejects and leaves limits_ as it was.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { try_accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void SettingsDialog::show_start_at_login(bool enabled) {
    start_at_login_->setChecked(enabled);
}

bool SettingsDialog::start_at_login() const {
    return start_at_login_->isChecked();
}

host::SessionLimits SettingsDialog::entered() const {
    // Starts from the stored limits, so any field without a control here keeps its value.
    host::SessionLimits limits = limits_;
    limits.memory_mib = memory_->value();
    limits.cpus = cpus_->value();
    limits.pids = pids_->value();
    limits.shm_mib = shm_->value();
    limits.disk_gib = disk_->value();
    // Spaces around the text are dropped before the value is kept.
    limits.gpu_device = gpu_->text().trimmed().toStdString();
    limits.dns_resolver = resolver_->text().trimmed().toStdString();
    limits.network_isolation = isolation_->isChecked();
    return limits;
}

void SettingsDialog::try_accept() {
    const host::SessionLimits limits = entered();
    // Without the engine's figures, only the machine-independent checks can fail.
    const host::MachineResources machine = machine_.value_or(
        host::MachineResources{limits.memory_mib + (1LL << 20), std::max(limits.cpus, 1)});
    const auto errors = host::validation_errors(limits, machine);
    if (!errors.empty()) {
        QStringList lines;
        for (const auto& error : errors) {
            lines.append(QString::fromStdString(error));
        }
        // Every error is shown at once, one per line, and limits_ is not touched.
        error_->setText(lines.join(QLatin1Char('\n')));
        error_->show();
        return;
    }
    limits_ = limits;
    accept();
}

}  // namespace kestrova

// The session settings dialog: values the machine cannot give are refused with a message and not
// saved; valid ones are saved to the owner's settings and shown in the window. Asks the real
// engine for the machine's size.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "app/agent_gui.h"
#include "host/session_limits.h"
#include "tests/app/quiet_options.h"
#include "tests/support/fake_programs.h"
#include "tests/support/window_controls.h"

using kestrova::testing::control;

namespace {

// Clicks Settings and waits up to 60000 ms for a visible dialog named settings_dialog. On timeout
// it returns null, so the caller's QVERIFY fails instead of hanging.
QDialog* open_settings(kestrova::AgentGUI& gui) {
    QTest::mouseClick(control<QPushButton>(gui, "settings_button"), Qt::LeftButton);
    QDialog* dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            dialog = control<QDialog>(gui, "settings_dialog");
            return dialog != nullptr && dialog->isVisible();
        },
        60000);
    return shown ? dialog : nullptr;
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void values_the_machine_cannot_give_are_refused_valid_ones_are_kept_and_shown() {
        // Settings go to a file in a temporary folder through settings_path, so the test reads and
        // writes nothing outside it.
        kestrova::testing::TemporaryDirectory folder;
        const QString path = QString::fromStdString(folder.path() + "/settings.ini");
        auto options = kestrova::testing::quiet_options();
        options.settings_path = path.toStdString();
        kestrova::AgentGUI gui(options);

        QDialog* dialog = open_settings(gui);
        QVERIFY(dialog != nullptr);
        const auto spin = [&](const char* name) { return dialog->findChild<QSpinBox*>(name); };
        // The error label, Save button and resolver entry are looked up once and reused for every
        // refused attempt, since the dialog stays open throughout.
        auto* error = dialog->findChild<QLabel*>("settings_error");
        auto* save = dialog->findChild<QPushButton*>("settings_save");
        auto* resolver = dialog->findChild<QLineEdit*>("settings_dns_resolver");

        struct Refused {
            const char* field;
            int value;
            const char* resolver;
            const char* message;
        };
        // The last entry keeps a valid CPU count of 1 and is refused only for its resolver text.
        const Refused refused[] = {
            {"settings_memory", 1 << 30, "", "is more than this machine can give"},
            {"settings_cpus", 100000, "", "CPUs: 100000 is not possible; this machine has "},
            {"settings_pids", 10, "", "Processes: the limit must lie between"},
            {"settings_disk", 0, "", "Disk: the limit must be at least 1 GiB."},
            {"settings_cpus", 1, "10.0.0.1;reboot", "DNS resolver: \"10.0.0.1;reboot\""},
        };
        // Each refused entry sets one field and the resolver, then clicks Save. The dialog must
        // stay open with the error label showing the expected text. The field is then restored, so
        // the next entry is refused for its own value only.
        for (const auto& entry : refused) {
            const int before = spin(entry.field)->value();
            spin(entry.field)->setValue(entry.value);
            resolver->setText(QString::fromUtf8(entry.resolver));
            QTest::mouseClick(save, Qt::LeftButton);
            QVERIFY2(dialog->isVisible(), entry.message);
            QVERIFY2(error->isVisible(), entry.message);
            QVERIFY2(error->text().contains(QString::fromUtf8(entry.message)),
                     qPrintable(error->text()));
            spin(entry.field)->setValue(before);
        }
        resolver->clear();
        // After all five refusals, the file still holds no memory limit key.
        QVERIFY(!QSettings(path, QSettings::IniFormat).contains("session_limits/memory_mib"));

        spin("settings_memory")->setValue(1024);
        spin("settings_cpus")->setValue(1);
        spin("settings_pids")->setValue(500);
        spin("settings_shm")->setValue(256);
        spin("settings_disk")->setValue(7);
        dialog->findChild<QCheckBox*>("settings_isolation")->setChecked(false);
        // Valid values close the dialog, and the control lookup then finds none.
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(
            QTest::qWaitFor([&] { return control<QDialog>(gui, "settings_dialog") == nullptr; }));

        QSettings saved(path, QSettings::IniFormat);
        // Reading back through load_limits checks what the saved file holds, not what the spin
        // boxes show.
        const auto limits = kestrova::host::load_limits(saved, {});
        QCOMPARE(limits.memory_mib, 1024LL);
        QCOMPARE(limits.cpus, 1);
        QCOMPARE(limits.pids, 500);
        QCOMPARE(limits.shm_mib, 256LL);
        QCOMPARE(limits.disk_gib, 7LL);
        QVERIFY(!limits.network_isolation);
        // Per the expected text, 1024 MiB shows as "1 GiB", a single CPU is written in the
        // singular, and the shared-memory value is not part of the label.
        QCOMPARE(
            control<QLabel>(gui, "limits_label")->text(),
            QStringLiteral("Limits per session: 1 GiB memory, 1 CPU, 500 processes, 7 GiB disk"));
        QCOMPARE(control<QLabel>(gui, "isolation_status")->text(),
                 QStringLiteral("Network isolation off: renters reach this machine's network"));

        // Opened again, the dialog shows what was saved.
        dialog = open_settings(gui);
        QVERIFY(dialog != nullptr);
        // Reopened, the dialog shows the saved values; reject then closes it without saving again.
        QCOMPARE(dialog->findChild<QSpinBox*>("settings_memory")->value(), 1024);
        QVERIFY(!dialog->findChild<QCheckBox*>("settings_isolation")->isChecked());
        dialog->reject();
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"

// The tray icon and start at login, on the real controller against the development backend. The
// tray cases run on a virtual X screen with a real tray host (under_tray_host.sh); the others
// offscreen, where the desktop has no tray.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/agent_runtime.h"
#include "app/settings_dialog.h"
#include "app/tray_presence.h"
#include "tests/agent/agent_world.h"

using kestrova::AgentGUI;
using kestrova::TrayPresence;
using kestrova::testing::AgentWorld;
using kestrova::testing::control;

namespace {

constexpr int still_running = 7;

// The agent serves here without sessions: an engine that answers every command, and the owner's
// choice to switch isolation off, as this engine cannot set up the session network.
AgentWorld::Options serving_options() {
    return AgentWorld::Options{false, false, {}};
}
void make_engine_answer(AgentWorld& world) {
    world.switch_isolation_off();
    world.fakes.add("docker", "exit 0");
}

// Runs the UI loop as the program does, `action` first: the loop's exit code, or `still_running`
// when it still ran after `limit_ms` (closing the last window ends it with 0).
int run_loop(const std::function<void()>& action, int limit_ms = 1500) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(still_running); });
    limit.start(limit_ms);
    QTimer::singleShot(0, qApp, action);
    const int code = QApplication::exec();
    limit.stop();
    return code;
}

TrayPresence* tray_of(AgentWorld& world) {
    return world.gui->window()->findChild<TrayPresence*>(QStringLiteral("tray_presence"));
}

QAction* tray_action(TrayPresence* tray, const char* name) {
    auto* action = tray->icon()->contextMenu()->findChild<QAction*>(QString::fromUtf8(name));
    if (action == nullptr) {
        qFatal("no tray action %s", name);
    }
    return action;
}

QString tooltip_for(const char* status) {
    return QStringLiteral("Kestrova Compute Agent: ") + QString::fromUtf8(status);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

class AgentTrayTest : public QObject {
    Q_OBJECT

  private slots:
    // ---- with a tray host ----

    void the_tray_follows_the_state_and_serving_goes_on_behind_a_closed_window() {
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        AgentWorld world(serving_options());
        make_engine_answer(world);
        TrayPresence* tray = tray_of(world);
        QVERIFY(tray != nullptr);
        QWidget* window = world.gui->window();
        window->show();
        // Docked: the tray host gave the icon its place on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(tray->icon()->isVisible() && !tray->icon()->geometry().isEmpty(),
                                 10000);
        QCOMPARE(tray->icon()->toolTip(), tooltip_for("Signed out"));
        QVERIFY(!tray_action(tray, "tray_serving")->isEnabled());

        const std::string password = world.password;
        world.password = "not-the-password";
        QVERIFY(!world.sign_in());
        QCOMPARE(tray->icon()->toolTip(), tooltip_for("Needs attention: sign-in failed"));
        world.password = password;
        QVERIFY(world.sign_in());
        QCOMPARE(tray->icon()->toolTip(), tooltip_for("Ready"));

        QAction* serving = tray_action(tray, "tray_serving");
        QCOMPARE(serving->text(), QStringLiteral("Start serving"));
        QVERIFY(serving->isEnabled());
        serving->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(tray->icon()->toolTip(), tooltip_for("Serving 0 sessions"),
                                  30000);
        QVERIFY(world.gui->runtime().is_running());
        QCOMPARE(serving->text(), QStringLiteral("Stop serving"));

        // Closed while serving: the window goes, the program and the agent go on, once noticed.
        QCOMPARE(run_loop([window] { window->close(); }), still_running);
        QVERIFY(!window->isVisible());
        QVERIFY(world.gui->runtime().is_running());
        QSettings settings(QString::fromStdString(world.settings_path), QSettings::IniFormat);
        QVERIFY(settings.value(QStringLiteral("tray/hidden_notice_shown")).toBool());
        world.backend.clear_requests();
        QTRY_VERIFY_WITH_TIMEOUT(!world.backend.requests().empty(), 30000);

        // Pause new rentals from the tray: the window's toggle, the agent and the settings agree.
        QAction* pause = tray_action(tray, "tray_pause");
        auto* pause_button = control<QPushButton>(*world.gui, "pause_rentals_button");
        for (const bool paused : {true, false}) {
            pause->trigger();
            QCOMPARE(pause_button->isChecked(), paused);
            QCOMPARE(pause->isChecked(), paused);
            QCOMPARE(world.gui->runtime().rentals_paused(), paused);
            QSettings kept(QString::fromStdString(world.settings_path), QSettings::IniFormat);
            QCOMPARE(kept.value(QStringLiteral("rentals/paused")).toBool(), paused);
        }

        // The backend stops taking the sign-in while nobody looks: the tray says so, and after
        // signing in again it says the agent serves.
        world.backend.expire_tokens();
        QTRY_COMPARE_WITH_TIMEOUT(tray->icon()->toolTip(),
                                  tooltip_for("Needs attention: sign in again"), 30000);
        QVERIFY(world.gui->runtime().is_running());
        QVERIFY(world.sign_in());
        QCOMPARE(tray->icon()->toolTip(), tooltip_for("Serving 0 sessions"));

        tray_action(tray, "tray_show")->trigger();
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());

        // Not serving, closing ends the program as it always did.
        serving->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(tray->icon()->toolTip(), tooltip_for("Ready"), 30000);
        QVERIFY(!world.gui->runtime().is_running());
        world.press(control<QPushButton>(*world.gui, "logout_button"));
        QTRY_COMPARE_WITH_TIMEOUT(tray->icon()->toolTip(), tooltip_for("Signed out"), 30000);
        QCOMPARE(run_loop([window] { window->close(); }), 0);
        QVERIFY(!window->isVisible());
    }

    void quit_in_the_tray_ends_the_program_while_serving_hidden() {
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        AgentWorld world(serving_options());
        make_engine_answer(world);
        TrayPresence* tray = tray_of(world);
        QVERIFY(tray != nullptr);
        QWidget* window = world.gui->window();
        window->show();
        QVERIFY(world.sign_in());
        world.press(control<QPushButton>(*world.gui, "start_agent_button"));
        QTRY_VERIFY_WITH_TIMEOUT(world.gui->runtime().is_running(), 30000);
        QCOMPARE(run_loop([window] { window->close(); }), still_running);
        QVERIFY(!window->isVisible());

        QCOMPARE(run_loop([tray] { tray_action(tray, "tray_quit")->trigger(); }), 0);
    }

    void a_hidden_start_stays_in_the_tray() {
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        AgentWorld world(serving_options());
        QTimer::singleShot(1000, qApp, [] { QCoreApplication::exit(still_running); });
        world.gui->run(AgentGUI::Start::hidden);
        QVERIFY(!world.gui->window()->isVisible());
        QVERIFY(tray_of(world)->icon()->isVisible());
    }

    // ---- without a tray ----

    void without_a_tray_closing_while_serving_ends_the_program_as_before() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        AgentWorld world(serving_options());
        make_engine_answer(world);
        QVERIFY(tray_of(world) == nullptr);
        QWidget* window = world.gui->window();
        window->show();
        QVERIFY(world.sign_in());
        world.press(control<QPushButton>(*world.gui, "start_agent_button"));
        QTRY_VERIFY_WITH_TIMEOUT(world.gui->runtime().is_running(), 30000);
        QCOMPARE(run_loop([window] { window->close(); }), 0);
        QVERIFY(!window->isVisible());
    }

    void a_hidden_start_without_a_tray_is_minimised() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        AgentWorld world(serving_options());
        QTimer::singleShot(1000, qApp, [] { QCoreApplication::exit(still_running); });
        world.gui->run(AgentGUI::Start::hidden);
        QVERIFY(world.gui->window()->isVisible());
        QVERIFY(world.gui->window()->isMinimized());
    }

    // The owner's choice in the settings writes and removes the autostart entry of this program.
    void start_at_login_is_chosen_in_the_settings() {
        kestrova::testing::TemporaryDirectory config;
        kestrova::testing::EnvironmentOverride xdg("XDG_CONFIG_HOME", config.path());
        const std::string entry = config.path() + "/autostart/kestrova-agent.desktop";
        AgentWorld world(serving_options());
        make_engine_answer(world);
        world.gui->window()->show();
        const auto choose = [&](bool before, bool after) {
            world.press(control<QPushButton>(*world.gui, "settings_button"));
            QPointer<kestrova::SettingsDialog> dialog;
            QTRY_VERIFY_WITH_TIMEOUT(
                (dialog = world.gui->window()->findChild<kestrova::SettingsDialog*>()), 30000);
            auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("settings_start_at_login"));
            QVERIFY(box != nullptr);
            QCOMPARE(box->isChecked(), before);
            box->setChecked(after);
            dialog->findChild<QPushButton*>(QStringLiteral("settings_save"))->click();
            QTRY_VERIFY(dialog.isNull());
        };
        choose(false, true);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(std::filesystem::exists(entry));
        const std::string exec =
            "\nExec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\" --hidden\n";
        QVERIFY2(file_text(entry).find(exec) != std::string::npos, file_text(entry).c_str());
        choose(true, false);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!std::filesystem::exists(entry));
    }
};

QTEST_MAIN(AgentTrayTest)
#include "agent_tray_test.moc"

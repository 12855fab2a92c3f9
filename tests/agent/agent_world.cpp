/*
 * Builds and tears down the world that agent tests run against: a development backend with a
 * signed-up owner, an optional relay sshd whose ssh wrapper goes in among the fake programs, and
 * the controller pointed at both. Tests drive the controller through its window, where press
 * clicks and then settles the flow, and sign_in fills and submits the form. book_session books
 * through the backend and remembers the session, so the destructor can force-remove its container.
 * The log helpers read the window's log view, and wait_for_log polls it while running the event
 * loop.
 */
#include "tests/agent/agent_world.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dialogs.h"
#include "app/sized_views.h"
#include "host/platform.h"
#include "host/process_runner.h"
#include "host/session_image.h"
#include "tests/support/process_table.h"
#include "tests/support/renter_client.h"

namespace kestrova::testing {
namespace {}  // namespace

AgentWorld::AgentWorld() : AgentWorld(Options{}) {}

// ledger_path is built from data_folder, which works only because data_folder is declared first in
// the class and members initialise in declaration order.
AgentWorld::AgentWorld(Options options)
    : ledger_path(data_folder.path() + "/sessions.json"),
      fakes(options.bare_path ? FakePrograms::PathMode::replace : FakePrograms::PathMode::prepend) {
    real_ssh_client();
    host_id = backend.create_owner(email, password).at("host_id");
    if (options.with_relay) {
        relay = std::make_unique<RelaySshd>();
        fakes.add("ssh", relay->ssh_wrapper_body());
    }
    // Each dialog request is answered with an empty optional instead of a person's choice; the
    // destructor clears this responder again.
    dialogs::set_responder([](const dialogs::Request&) { return std::optional<int>(); });
    AgentGUIOptions gui_options = controller_options();
    // adjust runs after the world's defaults are in place, so it can override any of them, for
    // example the API base.
    if (options.adjust) {
        options.adjust(gui_options);
    }
    gui = std::make_unique<AgentGUI>(gui_options);
}

AgentGUIOptions AgentWorld::controller_options() const {
    AgentGUIOptions options;
    options.api_base = backend.api_base();
    options.check_prerequisites_at_start = false;
    options.session_ledger_path = ledger_path;
    options.settings_file = data_folder.path() + "/settings.ini";  // never the user's own
    return options;
}

AgentWorld::~AgentWorld() {
    // The controller goes first, while the dialog responder is still set. Each remembered
    // container is then removed with a two-minute bound, and a failing removal is swallowed so the
    // others are still tried.
    gui.reset();
    dialogs::set_responder({});
    for (const auto& session_id : containers_) {
        process::RunOptions bounded;
        bounded.time_limit = std::chrono::minutes(2);
        try {
            process::run({"/usr/bin/docker", "rm", "-f", host::container_name(session_id)},
                         bounded);
        } catch (const std::exception&) {
        }
    }
}

void AgentWorld::press(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    settle_flows(*gui);
}

bool AgentWorld::sign_in() {
    kestrova::testing::set_entry_text(*gui, "email_entry", email);
    kestrova::testing::set_entry_text(*gui, "password_entry", password);
    press(kestrova::testing::control<QPushButton>(*gui, "login_button"));
    kestrova::testing::settle_flows(*gui);
    // Success is judged only by the logout button becoming enabled.
    return kestrova::testing::control<QPushButton>(*gui, "logout_button")->isEnabled();
}

std::string AgentWorld::book_session(int relay_port, const nlohmann::json& extra) {
    nlohmann::json fields = {{"email", email},
                             {"ssh_host", "127.0.0.1"},
                             {"ssh_port", relay_port},
                             {"ssh_username", relay ? relay->user() : std::string("relay")}};
    // Entries in extra override the defaults, and a null value drops the field, so
    // {"ssh_username": null} books without any username.
    for (const auto& [key, value] : extra.items()) {
        if (value.is_null()) {
            fields.erase(key);
        } else {
            fields[key] = value;
        }
    }
    const std::string session_id = backend.book_session(fields).at("id").get<std::string>();
    // The container is remembered as soon as the booking exists, so it is removed even when the
    // test fails before the session is served.
    remember_container(session_id);
    return session_id;
}

std::string AgentWorld::serve_booked_session(int relay_port) {
    if (!sign_in()) {
        return {};
    }
    press(kestrova::testing::control<QPushButton>(*gui, "start_agent_button"));
    const std::string session_id = book_session(relay_port);
    // On a timeout the whole log goes out as a warning and the empty id is returned.
    if (!wait_for_log(QString::fromStdString("[SUCCESS] Session " + session_id + " ready"),
                      std::chrono::minutes(10))) {
        qWarning("%s", qPrintable(log_lines().join('\n')));
        return {};
    }
    return session_id;
}

void AgentWorld::remember_container(const std::string& session_id) {
    containers_.push_back(session_id);
}

QStringList AgentWorld::log_lines() const {
    return kestrova::testing::control<kestrova::TextView>(*gui, "log_text")
        ->toPlainText()
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool AgentWorld::log_has(const QString& text) const {
    return log_count(text) > 0;
}

int AgentWorld::log_count(const QString& text) const {
    int count = 0;
    for (const QString& line : log_lines()) {
        // Matches are substrings: a line holding the text twice still counts once.
        if (line.contains(text)) {
            ++count;
        }
    }
    return count;
}

bool AgentWorld::wait_for_log(const QString& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The log is checked before the deadline, so a match that appears exactly at the deadline
    // still returns true; qWait keeps events flowing between the 100 ms polls.
    while (!log_has(text)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

QString screenshot_path(const QString& name) {
    const QString folder = QStringLiteral(KESTROVA_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder.toStdString());
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

void AgentWorld::screenshot(const QString& name) const {
    // Laid out as on a screen, with the latest log lines in view: those are what it is taken for.
    gui->window()->show();
    // The short waits let the show and the scroll take effect before the grab.
    QTest::qWait(50);
    kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->moveCursor(QTextCursor::End);
    kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->ensureCursorVisible();
    QTest::qWait(50);
    const QString path = screenshot_path(name);
    QVERIFY2(gui->window()->grab().save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

int processes_matching(const std::string& needle) {
    return static_cast<int>(processes_with(needle).size());
}

}  // namespace kestrova::testing

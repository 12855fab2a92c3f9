// The agent as its own program for tests that kill it and start it again: the real controller,
// signed in and started through its own operations, its log copied to standard output.
// Arguments: the API base URL, the ledger path and the owner's e-mail; the owner's password
// comes through the environment (KESTROVA_TEST_OWNER_PASSWORD), and so do the world's settings file
// and session network (KESTROVA_TEST_SETTINGS_PATH, KESTROVA_TEST_NETWORK_PLAN).
// KESTROVA_TEST_START says how it starts: unset, the owner types the sign-in, logs in and starts;
// "keep", the same with "Keep me signed in" ticked; "at_login", as login starts the program:
// hidden, and nobody touches it.
// When the file named by KESTROVA_TEST_SCREENSHOT_REQUEST appears, what it asks is done and the
// file removed: a path saves the window there as PNG; "screen PATH" the whole screen;
// "logout" clicks Logout; "controls" prints the state of "Keep me signed in".
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
#include "core/program_end.h"
#include "tests/support/window_controls.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::getenv("KESTROVA_TEST_OWNER_PASSWORD") == nullptr) {
        std::fprintf(stderr, "usage: agent_process API_BASE LEDGER_PATH EMAIL\n");
        return 2;
    }
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);
    kestrova::dialogs::set_responder(
        [](const kestrova::dialogs::Request&) { return std::optional<int>(); });
    kestrova::AgentGUIOptions options;
    options.api_base = argv[1];
    options.session_ledger_path = argv[2];
    options.check_prerequisites_at_start = false;
    // The test world's settings file and session network, never the user's or the program's own.
    options.settings_path = qEnvironmentVariable("KESTROVA_TEST_SETTINGS_PATH").toStdString();
    const QStringList plan = qEnvironmentVariable("KESTROVA_TEST_NETWORK_PLAN").split(',');
    if (options.settings_path.empty() || plan.size() != 3) {
        std::fprintf(stderr,
                     "KESTROVA_TEST_SETTINGS_PATH and KESTROVA_TEST_NETWORK_PLAN "
                     "(network,bridge,chain) must be set\n");
        return 2;
    }
    options.network_plan.network = plan[0].toStdString();
    options.network_plan.bridge = plan[1].toStdString();
    options.network_plan.chain = plan[2].toStdString();
    auto* gui = new kestrova::AgentGUI(options);
    using kestrova::testing::control;
    const QString start = qEnvironmentVariable("KESTROVA_TEST_START");
    if (start != QLatin1String("at_login")) {
        kestrova::testing::set_entry_text(*gui, "email_entry", argv[3]);
        kestrova::testing::set_entry_text(*gui, "password_entry",
                                          std::getenv("KESTROVA_TEST_OWNER_PASSWORD"));
        // As the owner does: Login, and Start once signed in.
        QObject::connect(&gui->account(), &kestrova::backend::Account::signedIn, gui->window(),
                         [gui] { control<QPushButton>(*gui, "start_agent_button")->click(); });
        auto* check = control<QCheckBox>(*gui, "keep_signed_in_check");
        if (start == QLatin1String("keep")) {
            // The box is usable once the credential store has answered.
            auto* waiter = new QTimer(gui->window());
            QObject::connect(waiter, &QTimer::timeout, [gui, check, waiter] {
                if (check->isEnabled()) {
                    waiter->stop();
                    check->setChecked(true);
                    control<QPushButton>(*gui, "login_button")->click();
                }
            });
            waiter->start(100);
        } else {
            control<QPushButton>(*gui, "login_button")->click();
        }
    }

    auto* copied = new int(0);
    auto* copier = new QTimer(gui->window());
    QObject::connect(copier, &QTimer::timeout, [gui, copied] {
        const QStringList lines = kestrova::testing::control<kestrova::TextView>(*gui, "log_text")
                                      ->toPlainText()
                                      .split(QLatin1Char('\n'));
        for (; *copied < lines.size() - 1; ++*copied) {
            std::printf("%s\n", qPrintable(lines[*copied]));
        }
        std::fflush(stdout);
        const QString request = qEnvironmentVariable("KESTROVA_TEST_SCREENSHOT_REQUEST");
        QFile request_file(request);
        if (!request.isEmpty() && request_file.open(QIODevice::ReadOnly)) {
            const QString asked = QString::fromUtf8(request_file.readAll()).trimmed();
            request_file.close();
            if (asked == QLatin1String("logout")) {
                control<QPushButton>(*gui, "logout_button")->click();
            } else if (asked == QLatin1String("controls")) {
                const auto* check = control<QCheckBox>(*gui, "keep_signed_in_check");
                std::printf("keep signed in: enabled=%d checked=%d reason=%s\n",
                            check->isEnabled() ? 1 : 0, check->isChecked() ? 1 : 0,
                            qPrintable(control<QLabel>(*gui, "keep_signed_in_reason")->text()));
                std::fflush(stdout);
            } else if (asked.startsWith(QLatin1String("screen "))) {
                QGuiApplication::primaryScreen()->grabWindow(0).save(asked.mid(7));
            } else {
                control<kestrova::TextView>(*gui, "log_text")->moveCursor(QTextCursor::End);
                control<kestrova::TextView>(*gui, "log_text")->ensureCursorVisible();
                gui->window()->grab().save(asked);
            }
            QFile::remove(request);
        }
    });
    copier->start(200);
    gui->run(start == QLatin1String("at_login") ? kestrova::AgentGUI::Start::hidden
                                                : kestrova::AgentGUI::Start::shown);
    kestrova::end_program_now(0);
}

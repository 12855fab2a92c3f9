// The main window as the owner first sees it: every control found by name, with its text, kind,
// initial state and place, and the operations that change control states.
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "app/agent_gui.h"
#include "app/sized_views.h"
#include "tests/app/quiet_options.h"
#include "tests/support/window_controls.h"

using kestrova::AgentGUI;
using kestrova::testing::quiet_options;

namespace {

// A label's colour is read from the WindowText role of its palette. The status checks compare it
// with named colours: orange, green and red.
QColor text_colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

}  // namespace

// init shows the window and waits until it is exposed, so every size and position read in a case
// comes from a laid-out window.
class WindowLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        gui = std::make_unique<AgentGUI>(quiet_options());
        gui->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui->window()));
    }
    void cleanup() { gui.reset(); }

    void window_has_its_title_size_and_background() {
        // Checks the title, the 1000 by 700 size and the #f0f0f0 background as the window first
        // appears. api_base must equal the configured API base the build passes in.
        QCOMPARE(gui->window()->windowTitle(), QStringLiteral("Kestrova Compute Agent"));
        QCOMPARE(gui->window()->size(), QSize(1000, 700));
        QCOMPARE(gui->window()->palette().color(QPalette::Window),
                 QColor(QStringLiteral("#f0f0f0")));
        // The backend address is the build's KESTROVA_API_BASE.
        QCOMPARE(gui->options().api_base, std::string(KESTROVA_CONFIGURED_API_BASE));
    }

    void frames_carry_their_titles() {
        // Group boxes are found by object name and checked for their titles; the frames in the
        // second list only need to exist, as any widget.
        const QList<QPair<QString, QString>> frames = {
            {"status_frame", "System Status"}, {"login_frame", "Authentication"},
            {"gpu_frame", "GPU Management"},   {"session_frame", "Session Management"},
            {"log_frame", "Agent Logs"},
        };
        for (const auto& [name, title] : frames) {
            auto* frame = gui->window()->findChild<QGroupBox*>(name);
            QVERIFY2(frame != nullptr, qPrintable(name));
            QCOMPARE(frame->title(), title);
        }
        for (const char* name : {"main_frame", "content_frame", "gpu_actions_frame",
                                 "session_actions_frame", "log_controls_frame"}) {
            QVERIFY2(gui->window()->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr,
                     name);
        }
        auto* title = gui->window()->findChild<QLabel*>(QStringLiteral("title_label"));
        QVERIFY(title != nullptr);
        QCOMPARE(title->text(), QStringLiteral("Kestrova Compute Agent"));
        // The title label's font must be Arial, 16 points, bold.
        QCOMPARE(title->font().family(), QStringLiteral("Arial"));
        QCOMPARE(title->font().pointSize(), 16);
        QVERIFY(title->font().bold());
    }

    void buttons_start_with_their_texts_and_states() {
        struct Expected {
            const char* name;
            const char* text;
            bool enabled;
        };
        // Only Refresh, Login and Clear Logs start enabled; Logout and the GPU and agent actions
        // start disabled.
        const Expected buttons[] = {
            {"refresh_prereq_button", "Refresh", true},
            {"login_button", "Login", true},
            {"logout_button", "Logout", false},
            {"detect_gpu_button", "Detect GPU", false},
            {"register_gpu_button", "Register GPU", false},
            {"start_agent_button", "Start Agent", false},
            {"stop_agent_button", "Stop Agent", false},
            {"clear_log_button", "Clear Logs", true},
        };
        for (const auto& expected : buttons) {
            auto* button =
                gui->window()->findChild<QPushButton*>(QString::fromLatin1(expected.name));
            QVERIFY2(button != nullptr, expected.name);
            QCOMPARE(button->text(), QString::fromLatin1(expected.text));
            QCOMPARE(button->isEnabled(), expected.enabled);
        }
        // No setup button exists: both findChild on the window and the control helper must return
        // null.
        QVERIFY(gui->window()->findChild<QPushButton*>(QStringLiteral("setup_button")) == nullptr);
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "setup_button") == nullptr);
    }

    void status_labels_start_orange_and_checking() {
        // These are the labels for the Windows host that quiet_options selects. Each starts as
        // "Checking..." in orange.
        const QList<QPair<QString, QString>> labels = {
            {"wsl_status", "WSL2: Checking..."},
            {"ubuntu_status", "Ubuntu: Checking..."},
            {"docker_status", "Docker: Checking..."},
        };
        for (const auto& [name, text] : labels) {
            auto* label = gui->window()->findChild<QLabel*>(name);
            QVERIFY2(label != nullptr, qPrintable(name));
            QCOMPARE(label->text(), text);
            QCOMPARE(text_colour(label), QColor(QStringLiteral("orange")));
        }
        auto* progress = gui->window()->findChild<QLabel*>(QStringLiteral("progress_label"));
        QVERIFY(progress != nullptr);
        QCOMPARE(progress->text(), QStringLiteral("Ready"));
        // The progress helper must report the same "Ready" that the label shows.
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));
    }

    void entries_and_views_start_empty_and_usable() {
        auto* email = gui->window()->findChild<QLineEdit*>(QStringLiteral("email_entry"));
        auto* password = gui->window()->findChild<QLineEdit*>(QStringLiteral("password_entry"));
        QVERIFY(email != nullptr && password != nullptr);
        QVERIFY(email->isEnabled() && password->isEnabled());
        QVERIFY(email->text().isEmpty() && password->text().isEmpty());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The email entry is 30 characters wide, the password entry 20.
        QVERIFY(email->width() > password->width());

        QTest::keyClicks(email, QStringLiteral("owner@example.com"));
        QCOMPARE(kestrova::testing::entry_text(*gui, "email_entry"),
                 std::string("owner@example.com"));
        // The password shows one "*" per character and is read as typed.
        QTest::keyClicks(password, QStringLiteral("s3cret!"));
        // Seven typed characters show as seven asterisks, while entry_text returns the password as
        // typed.
        QCOMPARE(password->displayText(), QStringLiteral("*******"));
        QCOMPARE(kestrova::testing::entry_text(*gui, "password_entry"), std::string("s3cret!"));

        for (const char* name : {"gpu_info_text", "log_text"}) {
            auto* view = gui->window()->findChild<QPlainTextEdit*>(QString::fromLatin1(name));
            QVERIFY2(view != nullptr, name);
            QVERIFY(view->toPlainText().isEmpty());
            // Both views accept typing and always show a vertical scroll bar; typing into the GPU
            // view below confirms it takes input.
            QVERIFY(!view->isReadOnly());
            QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
        auto* gpu_view = kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text");
        QTest::keyClicks(gpu_view, QStringLiteral("typed"));
        QCOMPARE(gpu_view->toPlainText(), QStringLiteral("typed"));
    }

    void session_list_has_its_columns() {
        auto* tree = gui->window()->findChild<QTreeWidget*>(QStringLiteral("session_tree"));
        QVERIFY(tree != nullptr);
        // The session list starts empty, with four columns whose headings and pixel widths are
        // fixed.
        QCOMPARE(tree->topLevelItemCount(), 0);
        QCOMPARE(tree->columnCount(), 4);
        const QStringList headings = {"Session ID", "Status", "GPU", "Renter"};
        const int widths[] = {150, 80, 100, 100};
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(tree->headerItem()->text(column), headings[column]);
            QCOMPARE(tree->columnWidth(column), widths[column]);
        }
    }

    void controls_sit_where_the_layout_puts_them() {
        // System Status: labels then Refresh, left to right, at the left of the frame.
        const int wsl_x =
            kestrova::testing::control<QLabel>(*gui, "wsl_status")
                ->mapTo(kestrova::testing::control<QGroupBox>(*gui, "status_frame"), QPoint(0, 0))
                .x();
        // Each x is mapped into the status frame's coordinates, so the frame's own position in the
        // window does not matter.
        const int ubuntu_x =
            kestrova::testing::control<QLabel>(*gui, "ubuntu_status")
                ->mapTo(kestrova::testing::control<QGroupBox>(*gui, "status_frame"), QPoint(0, 0))
                .x();
        const int docker_x =
            kestrova::testing::control<QLabel>(*gui, "docker_status")
                ->mapTo(kestrova::testing::control<QGroupBox>(*gui, "status_frame"), QPoint(0, 0))
                .x();
        const int refresh_x =
            kestrova::testing::control<QPushButton>(*gui, "refresh_prereq_button")
                ->mapTo(kestrova::testing::control<QGroupBox>(*gui, "status_frame"), QPoint(0, 0))
                .x();
        // The three labels and Refresh must sit in this order, with a 20 px gap after the first
        // label.
        QVERIFY(wsl_x < ubuntu_x && ubuntu_x < docker_x && docker_x < refresh_x);
        QCOMPARE(
            ubuntu_x - (wsl_x + kestrova::testing::control<QLabel>(*gui, "wsl_status")->width()),
            20);
        // Nothing in the row has weight: the controls keep their natural widths at the left.
        QCOMPARE(kestrova::testing::control<QLabel>(*gui, "wsl_status")->width(),
                 kestrova::testing::control<QLabel>(*gui, "wsl_status")->sizeHint().width());
        QCOMPARE(kestrova::testing::control<QPushButton>(*gui, "refresh_prereq_button")->width(),
                 kestrova::testing::control<QPushButton>(*gui, "refresh_prereq_button")
                     ->sizeHint()
                     .width());
        // The first label starts 10 px inside the frame's contents rectangle.
        QCOMPARE(
            wsl_x,
            10 +
                kestrova::testing::control<QGroupBox>(*gui, "status_frame")->contentsRect().left());

        // Frames span the window less 10 px each side; the two content frames share the width.
        QCOMPARE(kestrova::testing::control<QGroupBox>(*gui, "status_frame")->width(),
                 gui->window()->width() - 20);
        // The log frame also spans the window width less 20 px.
        QCOMPARE(kestrova::testing::control<QGroupBox>(*gui, "log_frame")->width(),
                 gui->window()->width() - 20);
        // The GPU and session frames split the remaining width. A 1 px difference covers a width
        // that cannot split evenly, and a 10 px gap separates the two frames.
        QVERIFY(qAbs(kestrova::testing::control<QGroupBox>(*gui, "gpu_frame")->width() -
                     kestrova::testing::control<QGroupBox>(*gui, "session_frame")->width()) <= 1);
        QCOMPARE(kestrova::testing::control<QGroupBox>(*gui, "session_frame")->x() -
                     (kestrova::testing::control<QGroupBox>(*gui, "gpu_frame")->x() +
                      kestrova::testing::control<QGroupBox>(*gui, "gpu_frame")->width()),
                 10);

        // Title and status line are centred.
        const int centre = gui->window()->width() / 2;
        const QRect title = kestrova::testing::control<QLabel>(*gui, "title_label")->geometry();
        const QRect progress =
            kestrova::testing::control<QLabel>(*gui, "progress_label")->geometry();
        // Geometry is relative to the parent, so adding main_frame's x moves each centre into
        // window coordinates. The 2 px slack covers rounding.
        QVERIFY(qAbs(title.center().x() +
                     kestrova::testing::control<QWidget>(*gui, "main_frame")->x() - centre) <= 2);
        QVERIFY(qAbs(progress.center().x() +
                     kestrova::testing::control<QWidget>(*gui, "main_frame")->x() - centre) <= 2);
    }

    void extra_height_goes_to_the_session_list() {
        const int log_height =
            kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->height();
        const int gpu_height =
            kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")->height();
        const int tree_height =
            kestrova::testing::control<QTreeWidget>(*gui, "session_tree")->height();
        // The Detect GPU position is taken inside the GPU frame, so a change shows space added
        // within the frame, not the frame moving.
        const int detect_y =
            kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")
                ->mapTo(kestrova::testing::control<QGroupBox>(*gui, "gpu_frame"), QPoint(0, 0))
                .y();

        // Resizing from 700 to 1000 adds 300 px of height.
        gui->window()->resize(1000, 1000);
        // QTRY waits for the platform to apply the new height; processEvents then lets the layouts
        // hand it out.
        QTRY_COMPARE(gui->window()->height(), 1000);
        QCoreApplication::processEvents();

        // The log and GPU views keep their heights exactly, while the session list must take at
        // least 250 of the 300 extra pixels.
        QCOMPARE(kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->height(),
                 log_height);
        QCOMPARE(kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")->height(),
                 gpu_height);
        QVERIFY(kestrova::testing::control<QTreeWidget>(*gui, "session_tree")->height() >=
                tree_height + 250);
        // The GPU buttons move down to the middle of the space below the GPU panel.
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")
                    ->mapTo(kestrova::testing::control<QGroupBox>(*gui, "gpu_frame"), QPoint(0, 0))
                    .y() > detect_y + 100);
    }

    void update_status_shows_available_or_not() {
        // The signals are emitted directly, with no real check behind them. true gives "[SUCCESS]
        // Available" in green and false gives "[ERROR] Not Available" in red, each after the name
        // passed in.
        emit gui->readiness().statusChanged(kestrova::readiness::StatusLabel::wsl, "WSL2", true);
        QCOMPARE(kestrova::testing::control<QLabel>(*gui, "wsl_status")->text(),
                 QStringLiteral("WSL2: [SUCCESS] Available"));
        QCOMPARE(text_colour(kestrova::testing::control<QLabel>(*gui, "wsl_status")),
                 QColor(QStringLiteral("green")));
        emit gui->readiness().statusChanged(kestrova::readiness::StatusLabel::docker, "Docker",
                                            false);
        QCOMPARE(kestrova::testing::control<QLabel>(*gui, "docker_status")->text(),
                 QStringLiteral("Docker: [ERROR] Not Available"));
        QCOMPARE(text_colour(kestrova::testing::control<QLabel>(*gui, "docker_status")),
                 QColor(QStringLiteral("red")));
    }

    void post_login_and_enable_login_set_their_controls() {
        // A progress text other than Ready is set first, so the test can see the signedIn handling
        // put it back to "Ready".
        kestrova::testing::set_progress_text(*gui, "Logging in...");
        // Credentials are set before signedIn is emitted. The test then expects Login and Stop
        // off, and Logout, Detect, Register and Start on.
        gui->account().set_credentials_for_testing("token", 7);
        emit gui->account().signedIn();
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "logout_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "start_agent_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "stop_agent_button")->isEnabled());
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));

        // The entry is disabled by hand so that a positive verdict has something to re-enable.
        kestrova::testing::control<QLineEdit>(*gui, "email_entry")->setEnabled(false);
        emit gui->readiness().verdictReached(true);
        QVERIFY(kestrova::testing::control<QLineEdit>(*gui, "email_entry")->isEnabled());
        QVERIFY(kestrova::testing::control<QLineEdit>(*gui, "password_entry")->isEnabled());
        // A check that finds everything leaves Login unusable while signed in: a second
        // sign-in would race the first one's state.
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "logout_button")->isEnabled());

        // After sign_out, the same positive verdict enables Login again.
        gui->account().sign_out();
        emit gui->readiness().verdictReached(true);
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());
    }

  private:
    // Built anew in init and destroyed in cleanup, so every case starts from the window's initial
    // state.
    std::unique_ptr<AgentGUI> gui;
};

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"

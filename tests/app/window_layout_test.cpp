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

using kestrova::AgentGUI;
using kestrova::testing::quiet_options;

namespace {

QColor text_colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

}  // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        gui = std::make_unique<AgentGUI>(quiet_options());
        gui->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui->root.get()));
    }
    void cleanup() { gui.reset(); }

    void window_has_its_title_size_and_background() {
        QCOMPARE(gui->root->windowTitle(), QStringLiteral("Kestrova Compute Agent"));
        QCOMPARE(gui->root->size(), QSize(1000, 700));
        QCOMPARE(gui->root->palette().color(QPalette::Window), QColor(QStringLiteral("#f0f0f0")));
        // The backend address is the build's KESTROVA_API_BASE.
        QCOMPARE(gui->api_base, std::string(KESTROVA_CONFIGURED_API_BASE));
    }

    void frames_carry_their_titles() {
        const QList<QPair<QString, QString>> frames = {
            {"status_frame", "System Status"}, {"login_frame", "Authentication"},
            {"gpu_frame", "GPU Management"},   {"session_frame", "Session Management"},
            {"log_frame", "Agent Logs"},
        };
        for (const auto& [name, title] : frames) {
            auto* frame = gui->root->findChild<QGroupBox*>(name);
            QVERIFY2(frame != nullptr, qPrintable(name));
            QCOMPARE(frame->title(), title);
        }
        for (const char* name : {"main_frame", "content_frame", "gpu_actions_frame",
                                 "session_actions_frame", "log_controls_frame"}) {
            QVERIFY2(gui->root->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr, name);
        }
        auto* title = gui->root->findChild<QLabel*>(QStringLiteral("title_label"));
        QVERIFY(title != nullptr);
        QCOMPARE(title->text(), QStringLiteral("Kestrova Compute Agent"));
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
            auto* button = gui->root->findChild<QPushButton*>(QString::fromLatin1(expected.name));
            QVERIFY2(button != nullptr, expected.name);
            QCOMPARE(button->text(), QString::fromLatin1(expected.text));
            QCOMPARE(button->isEnabled(), expected.enabled);
        }
        QVERIFY(gui->root->findChild<QPushButton*>(QStringLiteral("setup_button")) == nullptr);
        QVERIFY(gui->setup_button == nullptr);
    }

    void status_labels_start_orange_and_checking() {
        const QList<QPair<QString, QString>> labels = {
            {"wsl_status", "WSL2: Checking..."},
            {"ubuntu_status", "Ubuntu: Checking..."},
            {"docker_status", "Docker: Checking..."},
        };
        for (const auto& [name, text] : labels) {
            auto* label = gui->root->findChild<QLabel*>(name);
            QVERIFY2(label != nullptr, qPrintable(name));
            QCOMPARE(label->text(), text);
            QCOMPARE(text_colour(label), QColor(QStringLiteral("orange")));
        }
        auto* progress = gui->root->findChild<QLabel*>(QStringLiteral("progress_label"));
        QVERIFY(progress != nullptr);
        QCOMPARE(progress->text(), QStringLiteral("Ready"));
        QCOMPARE(gui->progress_var.get(), std::string("Ready"));
    }

    void entries_and_views_start_empty_and_usable() {
        auto* email = gui->root->findChild<QLineEdit*>(QStringLiteral("email_entry"));
        auto* password = gui->root->findChild<QLineEdit*>(QStringLiteral("password_entry"));
        QVERIFY(email != nullptr && password != nullptr);
        QVERIFY(email->isEnabled() && password->isEnabled());
        QVERIFY(email->text().isEmpty() && password->text().isEmpty());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The email entry is 30 characters wide, the password entry 20.
        QVERIFY(email->width() > password->width());

        QTest::keyClicks(email, QStringLiteral("owner@example.com"));
        QCOMPARE(gui->email_var.get(), std::string("owner@example.com"));
        // The password shows one "*" per character and is read as typed.
        QTest::keyClicks(password, QStringLiteral("s3cret!"));
        QCOMPARE(password->displayText(), QStringLiteral("*******"));
        QCOMPARE(gui->password_var.get(), std::string("s3cret!"));

        for (const char* name : {"gpu_info_text", "log_text"}) {
            auto* view = gui->root->findChild<QPlainTextEdit*>(QString::fromLatin1(name));
            QVERIFY2(view != nullptr, name);
            QVERIFY(view->toPlainText().isEmpty());
            QVERIFY(!view->isReadOnly());
            QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
        auto* gpu_view = gui->gpu_info_text;
        QTest::keyClicks(gpu_view, QStringLiteral("typed"));
        QCOMPARE(gpu_view->toPlainText(), QStringLiteral("typed"));
    }

    void session_list_has_its_columns() {
        auto* tree = gui->root->findChild<QTreeWidget*>(QStringLiteral("session_tree"));
        QVERIFY(tree != nullptr);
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
        const int wsl_x = gui->wsl_status->mapTo(gui->status_frame, QPoint(0, 0)).x();
        const int ubuntu_x = gui->ubuntu_status->mapTo(gui->status_frame, QPoint(0, 0)).x();
        const int docker_x = gui->docker_status->mapTo(gui->status_frame, QPoint(0, 0)).x();
        const int refresh_x =
            gui->refresh_prereq_button->mapTo(gui->status_frame, QPoint(0, 0)).x();
        QVERIFY(wsl_x < ubuntu_x && ubuntu_x < docker_x && docker_x < refresh_x);
        QCOMPARE(ubuntu_x - (wsl_x + gui->wsl_status->width()), 20);
        // Nothing in the row has weight: the controls keep their natural widths at the left.
        QCOMPARE(gui->wsl_status->width(), gui->wsl_status->sizeHint().width());
        QCOMPARE(gui->refresh_prereq_button->width(),
                 gui->refresh_prereq_button->sizeHint().width());
        QCOMPARE(wsl_x, 10 + gui->status_frame->contentsRect().left());

        // Frames span the window less 10 px each side; the two content frames share the width.
        QCOMPARE(gui->status_frame->width(), gui->root->width() - 20);
        QCOMPARE(gui->log_frame->width(), gui->root->width() - 20);
        QVERIFY(qAbs(gui->gpu_frame->width() - gui->session_frame->width()) <= 1);
        QCOMPARE(gui->session_frame->x() - (gui->gpu_frame->x() + gui->gpu_frame->width()), 10);

        // Title and status line are centred.
        const int centre = gui->root->width() / 2;
        const QRect title = gui->title_label->geometry();
        const QRect progress = gui->progress_label->geometry();
        QVERIFY(qAbs(title.center().x() + gui->main_frame->x() - centre) <= 2);
        QVERIFY(qAbs(progress.center().x() + gui->main_frame->x() - centre) <= 2);
    }

    void extra_height_goes_to_the_session_list() {
        const int log_height = gui->log_text->height();
        const int gpu_height = gui->gpu_info_text->height();
        const int tree_height = gui->session_tree->height();
        const int detect_y = gui->detect_gpu_button->mapTo(gui->gpu_frame, QPoint(0, 0)).y();

        gui->root->resize(1000, 1000);
        QTRY_COMPARE(gui->root->height(), 1000);
        QCoreApplication::processEvents();

        QCOMPARE(gui->log_text->height(), log_height);
        QCOMPARE(gui->gpu_info_text->height(), gpu_height);
        QVERIFY(gui->session_tree->height() >= tree_height + 250);
        // The GPU buttons move down to the middle of the space below the GPU panel.
        QVERIFY(gui->detect_gpu_button->mapTo(gui->gpu_frame, QPoint(0, 0)).y() > detect_y + 100);
    }

    void update_status_shows_available_or_not() {
        gui->_update_status(gui->wsl_status, "WSL2", true);
        QCOMPARE(gui->wsl_status->text(), QStringLiteral("WSL2: [SUCCESS] Available"));
        QCOMPARE(text_colour(gui->wsl_status), QColor(QStringLiteral("green")));
        gui->_update_status(gui->docker_status, "Docker", false);
        QCOMPARE(gui->docker_status->text(), QStringLiteral("Docker: [ERROR] Not Available"));
        QCOMPARE(text_colour(gui->docker_status), QColor(QStringLiteral("red")));
    }

    void post_login_and_enable_login_set_their_controls() {
        gui->progress_var.set("Logging in...");
        gui->_enable_post_login();
        QVERIFY(!gui->login_button->isEnabled());
        QVERIFY(gui->logout_button->isEnabled());
        QVERIFY(gui->detect_gpu_button->isEnabled());
        QVERIFY(gui->register_gpu_button->isEnabled());
        QVERIFY(gui->start_agent_button->isEnabled());
        QVERIFY(!gui->stop_agent_button->isEnabled());
        QCOMPARE(gui->progress_var.get(), std::string("Ready"));

        gui->email_entry->setEnabled(false);
        gui->_enable_login();
        QVERIFY(gui->email_entry->isEnabled());
        QVERIFY(gui->password_entry->isEnabled());
        // A check that finds everything makes Login usable again while signed in.
        QVERIFY(gui->login_button->isEnabled());
        QVERIFY(gui->logout_button->isEnabled());
    }

  private:
    std::unique_ptr<AgentGUI> gui;
};

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"

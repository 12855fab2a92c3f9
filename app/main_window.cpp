/*
 * Builds the agent window's widget tree inside a given root widget and keeps, in WindowControls
 * fields, the controls the rest of the program drives. build makes one style object owned by the
 * root, a margin-free main frame that fills the root, and a three-column grid on it whose rows
 * hold, top to bottom, the title, the status, login, content and log frames and the progress
 * label. Each build_*_frame step reads that grid back from main_frame and hands out the shared
 * style, so it must run after build has set both. add_setup_button can later add one more button
 * to the status frame built here. Several buttons and the keep-signed-in check start disabled, and
 * the two notice labels under the login row start hidden.
 */
#include <QBoxLayout>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/sized_views.h"
#include "app/status_label.h"
#include "app/window_controls.h"
#include "app/window_layout.h"
#include "app/window_style.h"
#include "readiness/status_names.h"

namespace kestrova {
namespace {

QPushButton* make_button(const char* name, const char* text, QWidget* parent) {
    // Every control gets an object name, so it can be looked up with findChild or picked out by
    // name, whatever its parent.
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    return button;
}

// A one-line entry as wide as `chars` characters of its font.
QLineEdit* make_entry(const char* name, int chars, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::fromUtf8(name));
    const QFontMetrics metrics(entry->font());
    const QMargins text = entry->textMargins();
    // The width is fixed, so the layout can neither stretch nor squeeze the entry: `chars` zero
    // digits plus the text margins and 10 px more, so 30 characters at 7 px each with no text
    // margins give 30 * 7 + 10 = 220 px.
    entry->setFixedWidth(chars * metrics.horizontalAdvance(QLatin1Char('0')) + text.left() +
                         text.right() + 10);
    return entry;
}

// A plain frame whose buttons sit side by side from the left, each with 5 px after it.
QWidget* make_button_row(const char* name, QWidget* parent,
                         std::initializer_list<QPushButton*> buttons) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(QString::fromUtf8(name));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    // Spacing 0: the only gaps are the 5 px added after each button, the last one included.
    row->setSpacing(0);
    for (QPushButton* button : buttons) {
        // Buttons made with another parent are moved here, so this frame owns them and the row
        // lays them out.
        button->setParent(frame);
        row->addWidget(button);
        row->addSpacing(5);
    }
    // The stretch after the last button takes all spare width, which keeps the buttons against the
    // left edge.
    row->addStretch(1);
    return frame;
}

QGroupBox* make_titled_frame(const char* name, const char* title, QWidget* parent, QStyle* style) {
    auto* frame = new QGroupBox(QString::fromUtf8(title), parent);
    frame->setObjectName(QString::fromUtf8(name));
    // Every titled frame is given the same style object; setting a style does not transfer
    // ownership, so the root keeps owning it.
    frame->setStyle(style);
    return frame;
}

}  // namespace

void WindowControls::build(QWidget* root, platform::HostSystem host) {
    // One style for all the titled frames and the password entry, made before the build_* steps
    // that hand it out.
    style = new WindowStyle(QLatin1Char('*'));
    style->setParent(root);  // a widget does not own the style it is given

    // No margins and stretch on the single cell, so main_frame fills the whole root.
    auto* root_grid = new QGridLayout(root);
    root_grid->setContentsMargins(0, 0, 0, 0);
    root_grid->setSizeConstraint(QLayout::SetNoConstraint);  // the window has no minimum size
    main_frame = new QWidget(root);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    root_grid->addWidget(main_frame, 0, 0);
    root_grid->setRowStretch(0, 1);
    root_grid->setColumnStretch(0, 1);

    // Only the middle of the three columns takes spare width, and only row 3, where the content
    // frame goes, takes spare height, so the frames above and below it keep their natural heights.
    auto* grid = layout::make_grid(main_frame, 10);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    grid->setRowStretch(3, 1);

    auto* title_label = new QLabel(QStringLiteral("Kestrova Compute Agent"), main_frame);
    title_label->setObjectName(QStringLiteral("title_label"));
    title_label->setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
    layout::place(grid, title_label, {0, 0, 3}, layout::Sticky::none, {}, {0, 20});

    // The order matters: each step finds the grid through main_frame and uses style, both set
    // above, and add_setup_button later relies on status_frame and status_grid from the first
    // step.
    build_status_frame(host);
    build_login_frame();
    build_content_frame();
    build_log_frame();

    // It takes the last row, under the log frame, and reads "Ready" until changed.
    progress_label = new QLabel(main_frame);
    progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_label->setText(QStringLiteral("Ready"));
    layout::place(grid, progress_label, {5, 0, 3}, layout::Sticky::none, {}, {10, 0});
}

void WindowControls::build_status_frame(platform::HostSystem host) {
    // The static_cast holds because build gave main_frame a QGridLayout before calling any build_*
    // step.
    auto* grid = static_cast<QGridLayout*>(main_frame->layout());
    status_frame = make_titled_frame("status_frame", "System Status", main_frame, style);
    layout::place(grid, status_frame, {1, 0, 3}, layout::Sticky::left_right, {}, {0, 10});

    status_grid = layout::make_grid(status_frame, 10);
    // Nothing has weight: an empty last column takes the spare width so the controls stay left.
    status_grid->setColumnStretch(5, 1);
    // Each label starts with the checking text under the name this host system uses for its
    // prerequisite, in the checking colour; status_label::show later replaces both with the
    // result.
    const auto names = readiness::status_names(host);
    wsl_status = status_label::make(
        "wsl_status", QString::fromStdString(readiness::checking_text(names.wsl_status)),
        status_frame);
    ubuntu_status = status_label::make(
        "ubuntu_status", QString::fromStdString(readiness::checking_text(names.ubuntu_status)),
        status_frame);
    docker_status = status_label::make(
        "docker_status", QString::fromStdString(readiness::checking_text(names.docker_status)),
        status_frame);
    refresh_prereq_button = make_button("refresh_prereq_button", "Refresh", status_frame);
    layout::place(status_grid, wsl_status, {0, 0}, layout::Sticky::left, {0, 20}, {});
    layout::place(status_grid, ubuntu_status, {0, 1}, layout::Sticky::left, {0, 20}, {});
    layout::place(status_grid, docker_status, {0, 2}, layout::Sticky::left, {0, 20}, {});
    // Column 4 stays free for the button add_setup_button may place there, and column 5 is the
    // stretching one.
    layout::place(status_grid, refresh_prereq_button, {0, 3}, layout::Sticky::left, {}, {});
}

void WindowControls::build_login_frame() {
    auto* grid = static_cast<QGridLayout*>(main_frame->layout());
    // Kept only as a local: its controls are reached through their own fields.
    auto* login_frame = make_titled_frame("login_frame", "Authentication", main_frame, style);
    layout::place(grid, login_frame, {2, 0, 3}, layout::Sticky::left_right, {}, {0, 10});

    auto* login_grid = layout::make_grid(login_frame, 10);
    // Column 6, which holds the check box, takes the spare width, so the entries and buttons
    // before it keep their widths and stay at the left.
    login_grid->setColumnStretch(6, 1);
    auto* email_label = new QLabel(QStringLiteral("Email:"), login_frame);
    email_entry = make_entry("email_entry", 30, login_frame);
    auto* password_label = new QLabel(QStringLiteral("Password:"), login_frame);
    password_entry = make_entry("password_entry", 20, login_frame);
    password_entry->setStyle(style);
    // The entry also takes the shared window style, and Password echo mode keeps the typed text
    // from being shown.
    password_entry->setEchoMode(QLineEdit::Password);
    login_button = make_button("login_button", "Login", login_frame);
    logout_button = make_button("logout_button", "Logout", login_frame);
    logout_button->setEnabled(false);

    layout::place(login_grid, email_label, {0, 0}, layout::Sticky::left, {0, 5}, {});
    layout::place(login_grid, email_entry, {0, 1}, layout::Sticky::left, {0, 10}, {});
    layout::place(login_grid, password_label, {0, 2}, layout::Sticky::left, {0, 5}, {});
    layout::place(login_grid, password_entry, {0, 3}, layout::Sticky::left, {0, 10}, {});
    layout::place(login_grid, login_button, {0, 4}, layout::Sticky::none, {0, 10}, {});
    layout::place(login_grid, logout_button, {0, 5}, layout::Sticky::none, {}, {});
    keep_signed_in_check = new QCheckBox(QStringLiteral("Keep me signed in"), login_frame);
    keep_signed_in_check->setObjectName(QStringLiteral("keep_signed_in_check"));
    // Starts disabled, like the Logout button above it.
    keep_signed_in_check->setEnabled(false);
    layout::place(login_grid, keep_signed_in_check, {0, 6}, layout::Sticky::left, {10, 0}, {});
    // A grey, wrapping note in row 2 that spans all seven columns; it starts hidden, and a hidden
    // widget takes no space in the layout until it is shown.
    keep_signed_in_reason = new QLabel(login_frame);
    keep_signed_in_reason->setObjectName(QStringLiteral("keep_signed_in_reason"));
    keep_signed_in_reason->setStyleSheet(QStringLiteral("color: #606060;"));
    keep_signed_in_reason->setWordWrap(true);
    keep_signed_in_reason->hide();
    layout::place(login_grid, keep_signed_in_reason, {2, 0, 7}, layout::Sticky::left_right, {},
                  {5, 0});

    // The red notice takes row 1, between the entry row and the keep-signed-in note in row 2; it
    // spans all seven columns and, being hidden, takes no room until shown.
    sign_in_notice_label = new QLabel(login_frame);
    sign_in_notice_label->setObjectName(QStringLiteral("sign_in_notice_label"));
    sign_in_notice_label->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    sign_in_notice_label->setWordWrap(true);
    sign_in_notice_label->hide();
    layout::place(login_grid, sign_in_notice_label, {1, 0, 7}, layout::Sticky::left_right, {},
                  {5, 0});
}

void WindowControls::build_content_frame() {
    auto* grid = static_cast<QGridLayout*>(main_frame->layout());
    // A plain frame with no title, holding the GPU and session frames side by side.
    auto* content_frame = new QWidget(main_frame);
    content_frame->setObjectName(QStringLiteral("content_frame"));
    layout::place(grid, content_frame, {3, 0, 3}, layout::Sticky::all, {}, {});
    auto* content_grid = layout::make_grid(content_frame, 0);
    content_grid->setRowStretch(0, 1);
    content_grid->setColumnStretch(0, 1);
    // Both columns stretch equally, so the two frames share any spare width half and half.
    content_grid->setColumnStretch(1, 1);

    auto* gpu_frame = make_titled_frame("gpu_frame", "GPU Management", content_frame, style);
    layout::place(content_grid, gpu_frame, {0, 0}, layout::Sticky::all, {0, 5}, {});
    auto* gpu_grid = layout::make_grid(gpu_frame, 10);
    gpu_grid->setColumnStretch(0, 1);
    gpu_grid->setRowStretch(0, 0);
    // Spare height goes to row 1, the button row, so the text view stays at its natural height of
    // eight lines.
    gpu_grid->setRowStretch(1, 1);
    gpu_info_text = new TextView(40, 8, gpu_frame);
    gpu_info_text->setObjectName(QStringLiteral("gpu_info_text"));
    detect_gpu_button = make_button("detect_gpu_button", "Detect GPU", gpu_frame);
    register_gpu_button = make_button("register_gpu_button", "Register GPU", gpu_frame);
    detect_gpu_button->setEnabled(false);
    register_gpu_button->setEnabled(false);
    // Both buttons are moved into this row frame, which then owns them.
    auto* gpu_actions_frame =
        make_button_row("gpu_actions_frame", gpu_frame, {detect_gpu_button, register_gpu_button});
    layout::place(gpu_grid, gpu_info_text, {0, 0}, layout::Sticky::all, {}, {0, 10});
    layout::place(gpu_grid, gpu_actions_frame, {1, 0}, layout::Sticky::left_right, {}, {});

    auto* session_frame =
        make_titled_frame("session_frame", "Session Management", content_frame, style);
    layout::place(content_grid, session_frame, {0, 1}, layout::Sticky::all, {5, 0}, {});
    auto* session_grid = layout::make_grid(session_frame, 10);
    session_grid->setColumnStretch(0, 1);
    session_grid->setRowStretch(0, 1);
    // Eight rows tall by its own size hint.
    auto* tree = new RowsListView(8, session_frame);
    tree->setObjectName(QStringLiteral("session_tree"));
    tree->setColumnCount(4);
    tree->setHeaderLabels({QStringLiteral("Session ID"), QStringLiteral("Status"),
                           QStringLiteral("GPU"), QStringLiteral("Renter")});
    // Starting widths total 430 px; with the last section not stretching, the Renter column keeps
    // its 100 px instead of filling what is left.
    tree->setColumnWidth(0, 150);
    tree->setColumnWidth(1, 80);
    tree->setColumnWidth(2, 100);
    tree->setColumnWidth(3, 100);
    tree->header()->setStretchLastSection(false);
    session_tree = tree;
    start_agent_button = make_button("start_agent_button", "Start Agent", session_frame);
    stop_agent_button = make_button("stop_agent_button", "Stop Agent", session_frame);
    pause_rentals_button = make_button("pause_rentals_button", "Pause New Rentals", session_frame);
    // Checkable, so the button stays down while pressed in and its state is read with isChecked.
    pause_rentals_button->setCheckable(true);
    pause_rentals_button->setToolTip(
        QStringLiteral("No new session is taken while this is down; live sessions go on serving"));
    start_agent_button->setEnabled(false);
    stop_agent_button->setEnabled(false);
    settings_button = make_button("settings_button", "Settings...", session_frame);
    // Start and Stop share one row; Pause and Settings get the next.
    auto* session_actions_frame = make_button_row("session_actions_frame", session_frame,
                                                  {start_agent_button, stop_agent_button});
    // A row of their own, so that the frame is no wider than the GPU frame beside it.
    auto* session_options_frame = make_button_row("session_options_frame", session_frame,
                                                  {pause_rentals_button, settings_button});
    // Wrapped, so that a long reason does not widen the frame.
    isolation_status = new QLabel(
        QStringLiteral("Session isolation: checked when the agent starts"), session_frame);
    isolation_status->setObjectName(QStringLiteral("isolation_status"));
    isolation_status->setWordWrap(true);
    limits_label = new QLabel(QStringLiteral("Limits per session: shown when the agent starts"),
                              session_frame);
    limits_label->setObjectName(QStringLiteral("limits_label"));
    limits_label->setWordWrap(true);
    // Rows from the top: the tree, which takes all spare height, the isolation note, the limits
    // note, the Start/Stop row and the Pause/Settings row.
    layout::place(session_grid, session_tree, {0, 0}, layout::Sticky::all, {}, {0, 10});
    layout::place(session_grid, isolation_status, {1, 0}, layout::Sticky::left_right, {}, {});
    layout::place(session_grid, limits_label, {2, 0}, layout::Sticky::left_right, {}, {0, 10});
    layout::place(session_grid, session_actions_frame, {3, 0}, layout::Sticky::left_right, {}, {});
    layout::place(session_grid, session_options_frame, {4, 0}, layout::Sticky::left_right, {},
                  {5, 0});
}

// Adds the Setup Environment button at most once, in column 4 of the status row, right of Refresh;
// a second call returns null, so only the first caller gets a button to connect. It needs
// build_status_frame to have run, since it uses status_frame and status_grid.
QPushButton* WindowControls::add_setup_button() {
    if (setup_button != nullptr) {
        return nullptr;
    }
    setup_button = new QPushButton(QStringLiteral("Setup Environment"), status_frame);
    setup_button->setObjectName(QStringLiteral("setup_button"));
    layout::place(status_grid, setup_button, {0, 4}, layout::Sticky::left, {10, 0}, {});
    // A child added to a parent that is already shown stays hidden until it is shown itself.
    setup_button->show();
    return setup_button;
}

void WindowControls::build_log_frame() {
    auto* grid = static_cast<QGridLayout*>(main_frame->layout());
    auto* log_frame = make_titled_frame("log_frame", "Agent Logs", main_frame, style);
    layout::place(grid, log_frame, {4, 0, 3}, layout::Sticky::all, {}, {10, 0});
    auto* log_grid = layout::make_grid(log_frame, 10);
    log_grid->setColumnStretch(0, 1);
    log_grid->setRowStretch(0, 1);
    // A hundred characters wide and eight lines high as its natural size.
    log_text = new TextView(100, 8, log_frame);
    log_text->setObjectName(QStringLiteral("log_text"));
    // The view is trimmed as it fills; an undo history would keep every line ever shown (and
    // bring trimmed lines back).
    log_text->setUndoRedoEnabled(false);
    clear_log_button = make_button("clear_log_button", "Clear Logs", log_frame);
    auto* log_controls_frame = make_button_row("log_controls_frame", log_frame, {clear_log_button});
    layout::place(log_grid, log_text, {0, 0}, layout::Sticky::all, {}, {});
    // The Clear Logs row sits under the log view, which takes all the spare room in the frame.
    layout::place(log_grid, log_controls_frame, {1, 0}, layout::Sticky::left_right, {}, {5, 0});
}

}  // namespace kestrova

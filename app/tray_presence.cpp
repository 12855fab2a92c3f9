/*
 * Builds the window's tray icon and menu, and keeps both in step with the facts read through the
 * hooks. refresh reads those facts again when the constructor runs, just before the menu opens and
 * after the pause entry is used, then sets the status line, tooltip, dot colour and the serving
 * and pause entries. Menu entries and icon clicks only call hooks, so the window stays the one
 * that acts. As an event filter on the window, the object turns a close into a hide while the
 * facts say the agent serves, unless quit has set quitting_. Hiding shows a notice once,
 * remembered in the owner's settings under notice_key.
 */
#include "app/tray_presence.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QWidget>

#include "agent/session_fence.h"

namespace kestrova {
namespace {

// Stored as true once the hide notice has been shown, so later hides are silent.
constexpr const char* notice_key = "tray/hidden_notice_shown";

// A dot in the state's colour, drawn here so that no image plugin is needed.
QIcon state_icon(TrayLook look) {
    // Attention is tested first. Any look not matched falls to the last colour, which covers
    // signed_out.
    const char* colour = look == TrayLook::serving     ? "#2e9d3a"
                         : look == TrayLook::ready     ? "#2f6fd0"
                         : look == TrayLook::attention ? "#e08a00"
                                                       : "#8a8a8a";
    // Filled transparent first because a new pixmap's contents are undefined, so only the dot and
    // its outline show.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#202020")), 2));
    painter.setBrush(QColor(QString::fromUtf8(colour)));
    // The dot sits 3 pixels inside each edge of the 32-pixel image: 3 + 26 + 3 = 32.
    painter.drawEllipse(3, 3, 26, 26);
    return QIcon(pixmap);
}

QAction* add_action(QMenu* menu, const char* name, const char* text) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::fromUtf8(name));
    return action;
}

}  // namespace

TrayPresence::TrayPresence(QWidget* window, Hooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("tray_presence"));
    menu_ = new QMenu(window_);
    menu_->setObjectName(QStringLiteral("tray_menu"));
    // The first entry is a disabled line that only shows the status text that refresh sets.
    status_ = add_action(menu_, "tray_status", "");
    status_->setEnabled(false);
    menu_->addSeparator();
    connect(add_action(menu_, "tray_show", "Show"), &QAction::triggered, this,
            [this] { hooks_.show_window(); });
    serving_ = add_action(menu_, "tray_serving", "Start serving");
    // One entry both starts and stops, judged on facts read again at the click. Stopping is tested
    // first, so when both are allowed the click stops.
    connect(serving_, &QAction::triggered, this, [this] {
        const TrayFacts facts = hooks_.facts();
        if (facts.can_stop) {
            hooks_.stop_serving();
        } else if (facts.can_start) {
            hooks_.start_serving();
        }
    });
    pause_ = add_action(menu_, "tray_pause", "Pause new rentals");
    pause_->setCheckable(true);
    // The window's toggle decides; the entry only shows what it decided.
    connect(pause_, &QAction::triggered, this, [this] {
        hooks_.toggle_rentals_paused();
        // Refreshed at once so the check mark shows the state the window's toggle settled on, not
        // the one Qt's own check toggle left.
        refresh();
    });
    menu_->addSeparator();
    connect(add_action(menu_, "tray_quit", "Quit"), &QAction::triggered, this, [this] { quit(); });
    // Reading the facts just before the menu opens keeps its entries current without a timer.
    connect(menu_, &QMenu::aboutToShow, this, [this] { refresh(); });

    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Only a click or a double-click opens the window; the context click is left to
                // the menu.
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
                    hooks_.show_window();
                }
            });
    // The icon gets its look and tooltip before it is shown.
    refresh();
    icon_->show();
    // From here on, every close of the window passes through eventFilter.
    window_->installEventFilter(this);
}

void TrayPresence::refresh() {
    const TrayFacts facts = hooks_.facts();
    const QString status = tray_status_text(facts);
    status_->setText(status);
    icon_->setToolTip(QStringLiteral("Kestrova Compute Agent: ") + status);
    icon_->setIcon(state_icon(tray_look(facts)));
    serving_->setText(facts.serving ? QStringLiteral("Stop serving")
                                    : QStringLiteral("Start serving"));
    // The entry is enabled by the action its text names: Stop needs can_stop, Start needs
    // can_start.
    serving_->setEnabled(facts.serving ? facts.can_stop : facts.can_start);
    pause_->setChecked(facts.rentals_paused);
}

void TrayPresence::warn(const QString& text) {
    icon_->showMessage(QStringLiteral("Kestrova Compute Agent"), text, QSystemTrayIcon::Warning,
                       15000);
}

void TrayPresence::quit() {
    // Set only around close so that eventFilter lets this close through instead of hiding. Reset
    // afterwards so a later close button press hides again.
    quitting_ = true;
    const bool closed = window_->close();
    quitting_ = false;
    // A hidden window's closing is not a last window closing, so the loop is ended here.
    if (closed) {
        // A refused close leaves the program running and the window as it was.
        QCoreApplication::quit();
    }
}

bool TrayPresence::eventFilter(QObject* watched, QEvent* event) {
    // Every other event, and any close while quitting or not serving, goes on to the window
    // unchanged.
    if (watched != window_ || event->type() != QEvent::Close || quitting_ ||
        !hooks_.facts().serving) {
        return false;
    }
    // Ignoring the event keeps the window from closing, and returning true stops it from reaching
    // the window.
    event->ignore();
    hide_to_tray();
    return true;
}

void TrayPresence::hide_to_tray() {
    window_->hide();
    // The settings are opened again on each hide, from the path the hooks carry.
    const auto settings = agent::open_owner_settings(hooks_.settings_path);
    if (settings->value(QString::fromUtf8(notice_key)).toBool()) {
        return;
    }
    icon_->showMessage(QStringLiteral("Kestrova Compute Agent"),
                       QStringLiteral("The agent goes on serving from the tray. To end it, choose "
                                      "Quit in the tray icon's menu."),
                       QSystemTrayIcon::Information, 10000);
    settings->setValue(QString::fromUtf8(notice_key), true);
    // Synced at once so the notice is on disk before anything else happens.
    settings->sync();
}

}  // namespace kestrova

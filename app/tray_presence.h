#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "app/tray_status.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace kestrova {

// The agent's icon in the desktop's tray: its tooltip and menu show the state, and closing the
// window while the agent serves hides the window instead of ending the program (a tray message
// says so the first time). Quit closes the window as its close button does, so the same question
// comes first. Made only where the desktop has a tray; owned by the window.
class TrayPresence : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        std::function<TrayFacts()> facts;
        std::function<void()> show_window;
        std::function<void()> start_serving;
        std::function<void()> stop_serving;
        std::function<void()> toggle_rentals_paused;
        // The owner's settings file (empty: the user's own), which remembers the notice.
        std::string settings_path;
    };

    TrayPresence(QWidget* window, Hooks hooks);

    // Reads the facts again and shows them.
    void refresh();
    // A message from the icon, for news the owner must not miss while the window is hidden.
    void warn(const QString& text);
    // Closes the window, asking first as its close button does, and ends the program once closed.
    void quit();

    QSystemTrayIcon* icon() const { return icon_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void hide_to_tray();

    QWidget* window_;
    Hooks hooks_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* status_ = nullptr;
    QAction* serving_ = nullptr;
    QAction* pause_ = nullptr;
    bool quitting_ = false;
};

}  // namespace kestrova

/*
 * Filters the main window's close events: when the callback reports served sessions, the owner is
 * asked to confirm, and a No swallows the close. The guard is parented to the window, so it lives
 * and dies with it.
 */
#include "app/close_guard.h"

#include <QEvent>
#include <QWidget>
#include <string>

#include "app/dialogs.h"

namespace kestrova {

CloseGuard::CloseGuard(QWidget* window, std::function<std::size_t()> served_sessions)
    : QObject(window), window_(window), served_sessions_(std::move(served_sessions)) {
    window_->installEventFilter(this);
}

bool CloseGuard::eventFilter(QObject* watched, QEvent* event) {
    // Other objects and other events pass through untouched.
    if (watched != window_ || event->type() != QEvent::Close) {
        return false;
    }
    const std::size_t served = served_sessions_();
    // With no served sessions the window closes without a question.
    if (served == 0) {
        return false;
    }
    const std::string question =
        std::to_string(served) +
        " session(s) are being served. Closing the agent disconnects their renters until it runs "
        "again. Close anyway?";
    if (dialogs::ask_yes_no(window_, "Close Agent", question)) {
        return false;
    }
    // Ignoring the event and returning true together keep the window open.
    event->ignore();
    return true;
}

}  // namespace kestrova

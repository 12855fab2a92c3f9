/*
 * Watches the window's paint events. On the first paint it removes its filter and, on the next
 * event-loop turn, sets the shared opened flag and wakes every waiter. Background threads hold
 * `Waiter` copies whose shared state outlives the gate.
 */
#include "app/first_paint_gate.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace kestrova {

FirstPaintGate::FirstPaintGate(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

bool FirstPaintGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Paint) {
        // Removed at once, so later paints cost nothing and `open` is scheduled only once.
        window_->removeEventFilter(this);
        // Opened once this paint pass, children and flush included, is over.
        QTimer::singleShot(0, this, [this] { open(); });
    }
    return false;
}

void FirstPaintGate::open() {
    auto& state = *waiter_.state_;
    {
        std::lock_guard lock(state.mutex);
        state.opened = true;
    }
    // Notified after the lock is released, so woken waiters do not block straight away on the
    // mutex.
    state.opened_changed.notify_all();
}

void FirstPaintGate::Waiter::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate covers a gate opened before the wait began and spurious wake-ups; on timeout
    // it simply returns.
    state_->opened_changed.wait_for(lock, limit, [this] { return state_->opened; });
}

}  // namespace kestrova

/*
 * Keeps posted changes in a set guarded by a mutex, ordered by due time and then by posting
 * sequence, and runs them on the poster's thread through run_due. Each post queues one call to
 * run_due. run_due runs every change that is due; at the first one that is not, it arms the
 * single-shot timer for the time remaining.
 */
#include "core/ui_poster.h"

#include <exception>

#include "core/console_print.h"

namespace kestrova {

UiPoster::UiPoster(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { run_due(); });
}

void UiPoster::post(std::function<void()> change, int delay_ms) {
    {
        std::lock_guard lock(mutex_);
        pending_.insert(Pending{Clock::now() + std::chrono::milliseconds(delay_ms),
                                next_sequence_++, std::move(change)});
    }
    QMetaObject::invokeMethod(
        this, [this] { run_due(); }, Qt::QueuedConnection);
}

void UiPoster::run_due() {
    for (;;) {
        std::function<void()> change;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                return;
            }
            const auto first = pending_.begin();
            const auto now = Clock::now();
            if (first->due > now) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(first->due - now).count();
                // Rounding the wait up keeps the timer from firing before the change is due.
                // Restarting a single-shot timer replaces any earlier wait.
                timer_->start(static_cast<int>(wait));
                return;
            }
            // The change is moved out and erased while the lock is held, then run after the lock
            // is released, so a change may post further changes without deadlock.
            change = std::move(first->change);
            pending_.erase(first);
        }
        try {
            change();
        } catch (const std::exception& error) {
            // A change that throws is reported, and the loop goes on with the next due change.
            console::print("Error in a posted change:", error.what());
        } catch (...) {
            console::print("Error in a posted change");
        }
    }
}

}  // namespace kestrova

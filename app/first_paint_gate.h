#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class QWidget;

namespace kestrova {

// Opens once the window has been painted for the first time. The start-up prerequisite check
// waits for it before it runs any command: the Docker client it starts would otherwise compete
// with the window for the processor while the window is being built and drawn.
class FirstPaintGate : public QObject {
    Q_OBJECT

  public:
    explicit FirstPaintGate(QWidget* window);

    // A handle that background threads may keep after the window has gone.
    class Waiter {
      public:
        // Returns once the gate is open, or after `limit` (a window that is never shown).
        void wait(std::chrono::milliseconds limit) const;

      private:
        friend class FirstPaintGate;
        struct State {
            std::mutex mutex;
            std::condition_variable opened_changed;
            bool opened = false;
        };
        std::shared_ptr<State> state_ = std::make_shared<State>();
    };
    const Waiter& waiter() const { return waiter_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void open();

    QWidget* window_;
    Waiter waiter_;
};

}  // namespace kestrova

#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace kestrova {

// Hands changes from any thread to the UI thread. A change runs once its delay has passed; changes
// due together run in posting order. Posts made before the UI loop runs wait for it.
class UiPoster final : public QObject {
  public:
    explicit UiPoster(QObject* parent = nullptr);

    void post(std::function<void()> change, int delay_ms = 0);

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        std::uint64_t sequence;
        mutable std::function<void()> change;  // moved out when it runs
        bool operator<(const Pending& other) const {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };

    void run_due();  // UI thread only

    std::mutex mutex_;
    std::multiset<Pending> pending_;
    std::uint64_t next_sequence_ = 0;
    QTimer* timer_;
};

}  // namespace kestrova

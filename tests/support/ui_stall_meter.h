#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace kestrova::testing {

// Measures how long the UI thread goes without answering: a timer on that thread asks to run
// every 5 ms, and the longest gap between two of its runs is kept.
class UiStallMeter {
  public:
    UiStallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
    }

    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    // The longest gap, up to now.
    std::chrono::milliseconds stop() {
        timer_.stop();
        longest_ = std::max(longest_, clock_.elapsed());
        return std::chrono::milliseconds(longest_);
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

}  // namespace kestrova::testing

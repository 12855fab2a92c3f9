#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/stop_signal.h"

namespace kestrova {

// Starts a body on a thread of its own; the signal is set when the body has returned. Services
// are given one, so that tests can count or refuse their threads.
using ThreadStarter = std::function<std::shared_ptr<StopSignal>(std::function<void()>)>;

// Starts threads that never keep the program alive (they are detached; the program ends without
// waiting for them). Each start returns a signal that is set when the thread's body has returned,
// so that a caller can wait for one thread with a time limit. The group also counts its running
// threads so that an owner that is destroyed while the program goes on (a test) can wait for them.
class BackgroundThreads {
  public:
    BackgroundThreads();
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    // Throws std::system_error when no thread can be started.
    std::shared_ptr<StopSignal> start(std::function<void()> body);

    // True when every thread started here has returned within the time given.
    bool wait_idle(std::chrono::milliseconds timeout);

  private:
    struct Counter {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    std::shared_ptr<Counter> counter_;
};

}  // namespace kestrova

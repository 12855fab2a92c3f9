#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova {

// A one-way event: once set it stays set. Waits on it end early when it is set.
class StopSignal {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }

    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }

    // Waits until the signal is set or the time is up; true when it is set.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace kestrova

/*
 * Runs each body on a detached thread and tracks how many are still running in a counter shared
 * through a pointer, which wait_idle waits on. Every thread holds its own share of the counter, so
 * a thread may outlive the BackgroundThreads object.
 */
#include "core/background_threads.h"

#include <exception>
#include <thread>

namespace kestrova {

BackgroundThreads::BackgroundThreads() : counter_(std::make_shared<Counter>()) {}

BackgroundThreads::~BackgroundThreads() = default;

std::shared_ptr<StopSignal> BackgroundThreads::start(std::function<void()> body) {
    auto finished = std::make_shared<StopSignal>();
    auto counter = counter_;
    {
        std::lock_guard lock(counter->mutex);
        // The count is raised before the thread exists, so wait_idle cannot see zero while a
        // started body has yet to begin. The count is lowered again below if thread creation
        // throws.
        ++counter->running;
    }
    try {
        std::thread([body = std::move(body), finished, counter] {
            try {
                body();
            } catch (...) {
                // Every flow catches its own failures; this only keeps a stray one from
                // ending the whole program.
            }
            // The signal is set before the count drops, so once wait_idle succeeds, every body's
            // signal is already set.
            finished->set();
            std::lock_guard lock(counter->mutex);
            if (--counter->running == 0) {
                counter->idle.notify_all();
            }
        }).detach();
    } catch (...) {
        std::lock_guard lock(counter->mutex);
        --counter->running;
        throw;
    }
    return finished;
}

bool BackgroundThreads::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(counter_->mutex);
    return counter_->idle.wait_for(lock, timeout, [this] { return counter_->running == 0; });
}

}  // namespace kestrova

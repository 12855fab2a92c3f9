#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova {

// Formats a message as one log line: "[HH:MM:SS] message\n", local time of the call.
std::string format_log_line(const std::string& message);

// Unbounded first-in-first-out queue of log lines: any number of writers, one reader (the drain).
class LogQueue {
  public:
    void put(std::string line);
    // Takes the oldest line without waiting; empty when the queue is empty.
    std::optional<std::string> try_take();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

}  // namespace kestrova

#pragma once

#include <optional>
#include <string>

#include "core/log_queue.h"

namespace kestrova {

// The program's log: any thread writes a message, the window drains the formatted lines. Once
// routed, console output (std::cout, std::cerr, console::print) becomes log messages too.
class AgentLog {
  public:
    AgentLog() = default;
    ~AgentLog();
    AgentLog(const AgentLog&) = delete;
    AgentLog& operator=(const AgentLog&) = delete;

    // "[HH:MM:SS] message\n", local time of the call, queued for the drain.
    void write(const std::string& message);
    void route_console();
    // The oldest line not yet drained.
    std::optional<std::string> take() { return queue_.try_take(); }
    std::size_t pending() const { return queue_.size(); }

  private:
    LogQueue queue_;
    bool routed_ = false;
};

}  // namespace kestrova

/*
 * Turns each message into a timestamped line in a queue. Once route_console has run, console
 * output arrives here as messages too, and destruction undoes that routing.
 */
#include "core/agent_log.h"

#include "core/console_print.h"

namespace kestrova {

AgentLog::~AgentLog() {
    if (routed_) {
        console::uninstall();
    }
}

void AgentLog::write(const std::string& message) {
    queue_.put(format_log_line(message));
}

void AgentLog::route_console() {
    console::install([this](const std::string& message) { write(message); });
    routed_ = true;
}

}  // namespace kestrova

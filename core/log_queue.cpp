/*
 * Stamps each message with the local time of day and keeps the lines in a deque guarded by a
 * mutex. Writers on any thread and the draining reader take turns on that mutex.
 */
#include "core/log_queue.h"

#include <QDateTime>

namespace kestrova {

std::string format_log_line(const std::string& message) {
    const QByteArray stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    std::string line;
    // The 12 extra characters are '[', the eight-character stamp, ']', the blank and the newline:
    // 1+8+1+1+1.
    line.reserve(message.size() + 12);
    line += '[';
    line.append(stamp.constData(), static_cast<std::size_t>(stamp.size()));
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void LogQueue::put(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::optional<std::string> LogQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::size_t LogQueue::size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

}  // namespace kestrova

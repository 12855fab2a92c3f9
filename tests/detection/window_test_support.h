#pragma once

#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"

namespace kestrova::testing {

// Answers every dialog of the program and remembers what was asked, in order.
class DialogRecorder {
  public:
    explicit DialogRecorder(std::optional<int> price = std::nullopt) : price_(price) {
        dialogs::set_responder([this](const dialogs::Request& request) -> std::optional<int> {
            requests.push_back(request);
            return request.kind == dialogs::Kind::integer_input ? price_ : std::nullopt;
        });
    }
    ~DialogRecorder() { dialogs::set_responder({}); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    std::vector<dialogs::Request> requests;

  private:
    std::optional<int> price_;
};

// The log's messages without their time stamps, once the drain has shown every queued line.
inline std::vector<std::string> log_messages(AgentGUI& gui) {
    std::vector<std::string> messages;
    if (!QTest::qWaitFor([&gui] { return gui.log_queue.size() == 0; }, 10000)) {
        return messages;
    }
    const QStringList lines = gui.log_text->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // "[HH:MM:SS] message"
        if (line.size() >= 11 && line.startsWith(QLatin1Char('['))) {
            messages.push_back(line.mid(11).toStdString());
        }
    }
    return messages;
}

inline std::string panel_text(const AgentGUI& gui) {
    return gui.gpu_info_text->toPlainText().toStdString();
}

}  // namespace kestrova::testing

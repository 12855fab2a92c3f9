#pragma once

#include <QPlainTextEdit>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
#include "tests/support/window_controls.h"

namespace kestrova::testing {

// Moves every queued log line into the view and gives the log's messages without their time
// stamps, in order.
inline std::vector<std::string> log_messages(AgentGUI& gui) {
    while (gui.log().pending() > 0) {
        gui.drain_log_now();
    }
    std::vector<std::string> messages;
    const QStringList lines = kestrova::testing::control<kestrova::TextView>(gui, "log_text")
                                  ->toPlainText()
                                  .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.isEmpty()) {
            messages.push_back(line.mid(11).toStdString());  // after "[HH:MM:SS] "
        }
    }
    return messages;
}

inline std::string panel_text(const AgentGUI& gui) {
    return kestrova::testing::control<kestrova::TextView>(gui, "gpu_info_text")
        ->toPlainText()
        .toStdString();
}

// Answers every dialog of the program, with `price` for the price dialog, and remembers what was
// asked and how the window stood at that moment.
class DialogRecorder {
  public:
    struct Shown {
        dialogs::Request request;
        std::string status_line_meanwhile;
        std::vector<std::string> log_meanwhile;
    };

    DialogRecorder(AgentGUI& gui, std::optional<int> price) {
        dialogs::set_responder([this, &gui, price](const dialogs::Request& request) {
            shown.push_back({request, kestrova::testing::progress_text(gui), log_messages(gui)});
            return request.kind == dialogs::Kind::integer_input ? price : std::nullopt;
        });
    }
    ~DialogRecorder() { dialogs::set_responder({}); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    std::vector<Shown> shown;
};

}  // namespace kestrova::testing

// Failed comparisons of these types print their values.
namespace QTest {
template <>
inline char* toString(const std::string& text) {
    return QTest::toString(QString::fromStdString(text));
}
template <>
inline char* toString(const std::vector<std::string>& lines) {
    QStringList quoted;
    for (const auto& line : lines) {
        quoted << QLatin1Char('"') + QString::fromStdString(line) + QLatin1Char('"');
    }
    return QTest::toString(QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']'));
}
}  // namespace QTest

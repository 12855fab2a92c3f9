#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <exception>

#include "app/agent_gui.h"
#include "app/log_view_geometry.h"
#include "app/sized_views.h"

namespace kestrova {
namespace {

constexpr int lines_per_pass = 20;
constexpr double follow_threshold = 0.9;
constexpr int trim_when_end_line_above = 1000;
constexpr int trim_up_to_line = 500;  // delete 1.0 up to the start of this line

}  // namespace

void AgentGUI::_log(const std::string& message) {
    log_to_gui(message);
}

void AgentGUI::log_to_gui(const std::string& message) {
    log_queue.put(format_log_line(message));
}

void AgentGUI::_setup_logging() {
    console::install([this](const std::string& message) { log_to_gui(message); });
}

void AgentGUI::_consume_logs() {
    try {
        std::string text;
        int taken = 0;
        while (taken < lines_per_pass) {
            auto line = log_queue.try_take();
            if (!line) {
                break;
            }
            text += *line;
            ++taken;
        }
        if (taken > 0) {
            if (before_log_insert) {
                before_log_insert();
            }
            QTextCursor cursor(log_text->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromStdString(text));

            QScrollBar* bar = log_text->verticalScrollBar();
            if (log_view::visible_bottom_fraction(*log_text) > follow_threshold) {
                bar->setValue(bar->maximum());
            }

            if (log_view::end_line(*log_text) > trim_when_end_line_above) {
                log_view::delete_leading_lines(*log_text, trim_up_to_line);
            }
        }
    } catch (const std::exception& error) {
        try {
            gui_print(std::string("Log consumption error: ") + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            gui_print("Log consumption error: unknown error");
        } catch (...) {
        }
    }
    QTimer::singleShot(options_.log_drain_interval, root.get(), [this] { _consume_logs(); });
}

void AgentGUI::_clear_logs() {
    log_text->clear();
}

}  // namespace kestrova

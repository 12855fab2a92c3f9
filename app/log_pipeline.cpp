/*
 * A self-rescheduling pass moves up to 20 queued lines from the log into the text view. It follows
 * the end only when the reader was near the bottom and trims old lines once the document grows
 * large. Any exception is printed to the console and that pass is dropped.
 */
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <exception>

#include "app/agent_gui.h"
#include "app/log_view_geometry.h"
#include "app/sized_views.h"
#include "core/console_print.h"

namespace kestrova {
namespace {

constexpr int lines_per_pass = 20;
constexpr double follow_threshold = 0.9;
constexpr int trim_when_end_line_above = 1000;
constexpr int trim_up_to_line = 500;  // delete 1.0 up to the start of this line

}  // namespace

void AgentGUI::consume_logs() {
    drain_log_now();
    // The next pass is scheduled only after this one ends; `root_` as context stops the chain with
    // the window.
    QTimer::singleShot(options_.log_drain_interval, root_.get(), [this] { consume_logs(); });
}

void AgentGUI::drain_log_now() {
    try {
        std::string text;
        int taken = 0;
        // At most 20 lines per pass, joined without a separator; the rest stay queued for later
        // passes.
        while (taken < lines_per_pass) {
            auto line = log_.take();
            if (!line) {
                break;
            }
            text += *line;
            ++taken;
        }
        if (taken > 0) {
            if (before_log_insert_) {
                before_log_insert_();
            }
            QTextCursor cursor(controls_.log_text->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromStdString(text));

            QScrollBar* bar = controls_.log_text->verticalScrollBar();
            // The view scrolls to the end only when more than 0.9 of it was in view, so a reader
            // scrolled up keeps their place.
            if (log_view::visible_bottom_fraction(*controls_.log_text) > follow_threshold) {
                bar->setValue(bar->maximum());
            }

            if (log_view::end_line(*controls_.log_text) > trim_when_end_line_above) {
                log_view::delete_leading_lines(*controls_.log_text, trim_up_to_line);
            }
        }
    } catch (const std::exception& error) {
        // Printing may throw too; that error is swallowed so the timer chain goes on.
        try {
            console::print(std::string("Log consumption error: ") + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            console::print("Log consumption error: unknown error");
        } catch (...) {
        }
    }
}

void AgentGUI::clear_log() {
    controls_.log_text->clear();
}

}  // namespace kestrova

/*
 * Each call first checks the single process-wide responder. When one is set, the request goes to
 * it and no Qt dialog opens; otherwise the matching modal `QMessageBox` or `QInputDialog` is shown
 * over `parent`.
 */
#include "app/dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace kestrova::dialogs {
namespace {

Responder& responder() {
    // A function-local static: one responder for the whole program, created on first use and empty
    // until set.
    static Responder current;
    return current;
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

void set_responder(Responder new_responder) {
    responder() = std::move(new_responder);
}

void show_error(QWidget* parent, const std::string& title, const std::string& text) {
    if (responder()) {
        // The responder's answer to a message box is ignored.
        responder()(Request{Kind::error, title, text});
        return;
    }
    QMessageBox::critical(parent, qt(title), qt(text));
}

void show_warning(QWidget* parent, const std::string& title, const std::string& text) {
    if (responder()) {
        responder()(Request{Kind::warning, title, text});
        return;
    }
    QMessageBox::warning(parent, qt(title), qt(text));
}

bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& question) {
    if (responder()) {
        const auto answer = responder()(Request{Kind::yes_no, title, question});
        // No answer counts as No, and so does 0; any other value is Yes.
        return answer && *answer != 0;
    }
    return QMessageBox::question(parent, qt(title), qt(question),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<int> ask_integer(QWidget* parent, const std::string& title, const std::string& prompt,
                               int minimum, int maximum) {
    if (responder()) {
        const auto answer =
            responder()(Request{Kind::integer_input, title, prompt, minimum, maximum});
        // The real dialog never closes with a value out of bounds.
        if (answer && (*answer < minimum || *answer > maximum)) {
            return std::nullopt;
        }
        return answer;
    }
    bool accepted = false;
    // The real dialog starts at `minimum`, steps by 1 and clamps to the bounds; `accepted` stays
    // false when it is cancelled.
    const int value = QInputDialog::getInt(parent, qt(title), qt(prompt), minimum, minimum, maximum,
                                           1, &accepted);
    if (!accepted) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kestrova::dialogs

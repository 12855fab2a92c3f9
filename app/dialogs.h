#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace kestrova::dialogs {

enum class Kind { error, warning, integer_input, yes_no };

struct Request {
    Kind kind;
    std::string title;
    std::string text;  // message, or the prompt of the integer input
    int minimum = 0;   // integer input only, inclusive bounds
    int maximum = 0;
};

// Every message box and input dialog of the program goes through these calls, on the UI thread.
void show_error(QWidget* parent, const std::string& title, const std::string& text);
void show_warning(QWidget* parent, const std::string& title, const std::string& text);
// The number entered, or nothing when the dialog was cancelled or closed.
std::optional<int> ask_integer(QWidget* parent, const std::string& title, const std::string& prompt,
                               int minimum, int maximum);

// A question answered Yes or No; closing the dialog counts as No.
bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& question);

// Tests answer dialogs through this: while set, no real dialog opens and the responder's answer
// stands in for the user's (it is ignored for message boxes; for a yes-or-no question, a value
// other than 0 is Yes). Empty restores real dialogs.
using Responder = std::function<std::optional<int>(const Request& request)>;
void set_responder(Responder responder);

}  // namespace kestrova::dialogs

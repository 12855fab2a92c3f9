/*
 * Gives a password entry a chosen mask character by wrapping a fresh copy of the application's
 * style in a proxy that overrides one style hint.
 */
#include "app/masked_entry_style.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyleFactory>

namespace kestrova {

MaskedEntryStyle::MaskedEntryStyle(QChar mask)
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), mask_(mask) {}

int MaskedEntryStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* return_data) const {
    // Only the password character hint is answered here; every other hint goes to the base style.
    if (hint == SH_LineEdit_PasswordCharacter) {
        return mask_.unicode();
    }
    return QProxyStyle::styleHint(hint, option, widget, return_data);
}

void mask_password_entry(QLineEdit* entry, QChar mask) {
    auto* style = new MaskedEntryStyle(mask);
    style->setParent(entry);  // a widget does not own the style it is given
    entry->setStyle(style);
    entry->setEchoMode(QLineEdit::Password);
}

}  // namespace kestrova

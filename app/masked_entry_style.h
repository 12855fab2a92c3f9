#pragma once

#include <QChar>
#include <QProxyStyle>

class QLineEdit;

namespace kestrova {

// The window's own style with one change: a password entry shows `mask` for every character,
// where the style would show its own (often a bullet).
class MaskedEntryStyle final : public QProxyStyle {
  public:
    explicit MaskedEntryStyle(QChar mask);
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* return_data) const override;

  private:
    QChar mask_;
};

// Makes `entry` a password entry that shows `mask` for every character. A style sheet would do
// the same, but it brings in Qt's whole style-sheet engine for one property.
void mask_password_entry(QLineEdit* entry, QChar mask);

}  // namespace kestrova

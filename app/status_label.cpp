/*
 * Makes prerequisite status labels that start in an orange checking colour and later switches each
 * to a green available or red missing text and colour.
 */
#include "app/status_label.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace kestrova::status_label {
namespace {

// Built once and shared by every label.
const QColor checking_colour(QStringLiteral("orange"));
const QColor available_colour(QStringLiteral("green"));
const QColor missing_colour(QStringLiteral("red"));

void set_text_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    // WindowText is the role a QLabel draws its text in, so only the label's text colour changes.
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

QLabel* make(const char* object_name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(object_name));
    set_text_colour(label, checking_colour);
    return label;
}

void show(QLabel* label, const QString& name, bool available) {
    if (available) {
        // The name passed in comes first, then the result.
        label->setText(name + QStringLiteral(": [SUCCESS] Available"));
        set_text_colour(label, available_colour);
    } else {
        label->setText(name + QStringLiteral(": [ERROR] Not Available"));
        set_text_colour(label, missing_colour);
    }
}

}  // namespace kestrova::status_label

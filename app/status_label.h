#pragma once

#include <QString>

class QLabel;
class QWidget;

// The look of the System Status frame's labels: orange while checking, then green or red.
namespace kestrova::status_label {

QLabel* make(const char* object_name, const QString& text, QWidget* parent);
// "{name}: [SUCCESS] Available" in green, or "{name}: [ERROR] Not Available" in red.
void show(QLabel* label, const QString& name, bool available);

}  // namespace kestrova::status_label

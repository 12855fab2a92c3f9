// The agent's window with its controls and texts and no logic, built like the bare window: the
// second yardstick of the start-up benchmark, for what the agent adds beyond drawing its window.
#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "app/window_controls.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain agent window"));
    window.resize(1000, 700);
    QPalette background = window.palette();
    background.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    window.setPalette(background);
    window.setAutoFillBackground(true);
    kestrova::WindowControls controls;
    controls.build(&window, kestrova::platform::host_system);
    window.show();
    return QApplication::exec();
}

// The smallest Qt Widgets program with a window of the agent's size: the yardstick for the
// agent's start-up time and idle memory.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(1000, 700);
    window.show();
    return QApplication::exec();
}

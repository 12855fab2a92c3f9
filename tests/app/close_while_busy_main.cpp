// The program's own start and end around a controller whose background threads are still busy:
// one sleeping, one waiting on a child process. Closing the window must end it at once.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <thread>

#include "app/agent_gui.h"
#include "core/program_end.h"
#include "host/process_runner.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kestrova::AgentGUIOptions options;
    options.check_prerequisites_at_start = false;
    auto* gui = new kestrova::AgentGUI(options);
    gui->start_background([] { std::this_thread::sleep_for(std::chrono::minutes(5)); });
    gui->start_background([gui] {
        kestrova::process::run({"sleep", "300"});
        gui->write_log("never reached");
    });
    gui->start_background([gui] {
        for (;;) {
            gui->write_log("busy");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QTimer::singleShot(500, gui->window(), [gui] { gui->window()->close(); });
    gui->run();
    kestrova::end_program_now(0);
}

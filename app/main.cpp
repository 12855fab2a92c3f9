#include <QApplication>
#include <cstdio>
#include <exception>

#include "app/agent_gui.h"
#include "core/program_end.h"

int main(int argc, char** argv) {
    // The program reads no command-line arguments; the toolkit gets the program name only.
    int toolkit_argc = argc > 0 ? 1 : 0;
    char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(toolkit_argc, toolkit_argv);
    try {
        // Never destroyed: background threads may still use it while the program ends.
        auto* gui = new kestrova::AgentGUI();
        gui->run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Kestrova Compute Agent could not start: %s\n", error.what());
        kestrova::end_program_now(1);
    }
    // Closing the window ends the program at once; nothing is torn down.
    kestrova::end_program_now(0);
}

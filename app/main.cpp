#include <QApplication>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/agent_gui.h"
#include "core/program_end.h"
#include "core/single_copy.h"
#include "host/platform.h"
#include "host/start_at_login.h"

int main(int argc, char** argv) {
    // The program reads one flag, the hidden start at login; others are ignored, and the toolkit
    // gets the program name only.
    bool hidden = false;
    for (int index = 1; index < argc; ++index) {
        hidden = hidden || std::strcmp(argv[index], kestrova::host::hidden_start_flag) == 0;
    }
    int toolkit_argc = argc > 0 ? 1 : 0;
    char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(toolkit_argc, toolkit_argv);
    try {
        // One copy per user: a second would serve the same sessions as the first.
        auto* single_copy = new kestrova::SingleCopy();
        const auto claim = single_copy->claim();
        if (claim == kestrova::SingleCopy::Claim::another_copy_runs) {
            if (const auto holder = single_copy->holder_process_id()) {
                kestrova::platform::allow_to_come_to_front(*holder);
            }
            const bool asked = single_copy->request_show();
            std::printf("Kestrova Compute Agent is already running for this user%s\n",
                        asked ? "; its window is brought to the front" : "");
            kestrova::end_program_now(0);
        }
        // Never destroyed: background threads may still use it while the program ends.
        auto* gui = new kestrova::AgentGUI();
        QObject::connect(single_copy, &kestrova::SingleCopy::show_requested, gui->window(),
                         [gui] { gui->bring_to_front(); });
        if (claim == kestrova::SingleCopy::Claim::unavailable) {
            gui->write_log("[WARNING] A second copy of the program cannot be kept from starting: " +
                           single_copy->error_text().toStdString());
        }
        gui->run(hidden ? kestrova::AgentGUI::Start::hidden : kestrova::AgentGUI::Start::shown);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Kestrova Compute Agent could not start: %s\n", error.what());
        kestrova::end_program_now(1);
    }
    // Closing the window ends the program at once; nothing is torn down.
    kestrova::end_program_now(0);
}

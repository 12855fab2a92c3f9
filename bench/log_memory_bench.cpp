// Benchmark (not a test): pushes 200,000 log lines through the real log pipeline (the queue, the
// drain's 20-line passes into the shown log view, the trim) and prints the resident memory after
// 10,000, 100,000 and 200,000 lines. Once the trim runs the view holds at most about 1,000 lines,
// so the figure should stay flat from the first mark on.
// Usage: kestrova-log-memory-bench   (runs offscreen unless QT_QPA_PLATFORM says otherwise)
#include <QApplication>
#include <QTextDocument>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/agent_gui.h"
#include "app/sized_views.h"
#include "tests/support/window_controls.h"

namespace {

// VmRSS of this process in KiB, from /proc.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);

    kestrova::AgentGUIOptions options;
    options.check_prerequisites_at_start = false;
    // Passes back to back instead of every 300 ms; each pass still takes at most 20 lines.
    options.log_drain_interval = std::chrono::milliseconds(0);
    kestrova::AgentGUI gui(options);
    gui.window()->show();

    constexpr int total_lines = 200000;
    constexpr int batch = 1000;
    const auto started = std::chrono::steady_clock::now();
    std::printf("%9s %12s %12s\n", "lines", "RSS KiB", "view lines");
    for (int pushed = 0; pushed < total_lines;) {
        for (int i = 0; i < batch; ++i, ++pushed) {
            gui.write_log("[SUCCESS] Session 5f0c3a9e-7d41-4b8e-9a52-" +
                          std::to_string(100000 + pushed) + " ready; metrics reported for line " +
                          std::to_string(pushed));
        }
        while (gui.log().pending() > 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (pushed == 10000 || pushed == 100000 || pushed == 200000) {
            std::printf("%9d %12ld %12d\n", pushed, resident_kib(),
                        kestrova::testing::control<kestrova::TextView>(gui, "log_text")
                            ->document()
                            ->blockCount());
            std::fflush(stdout);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d lines in %.1f s\n", total_lines, seconds);
    return 0;
}

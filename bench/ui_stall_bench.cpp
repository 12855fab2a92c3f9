// Benchmark (not a test): the longest time the UI thread does not answer while each slow flow
// runs, from the button press until the flow has finished (target: at most 50 ms per flow).
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "tests/freeze/slow_flows.h"
#include "tests/support/ui_stall_meter.h"
#include "tests/support/window_controls.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Runs per flow default to three when no argument is given. Text that is not a number, or a
    // non-positive count, becomes one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Answers every dialog without a person: integer prompts get 10 and every other kind gets no
    // answer, so no flow waits for input.
    kestrova::dialogs::set_responder([](const kestrova::dialogs::Request& request) {
        return request.kind == kestrova::dialogs::Kind::integer_input ? std::optional<int>(10)
                                                                      : std::nullopt;
    });
    int over_target = 0;
    for (const auto& kind : kestrova::testing::slow_flows()) {
        std::vector<long long> gaps;
        for (int run = 0; run < runs; ++run) {
            const auto flow = kind.make();
            flow->gui().window()->show();
            // The condition never holds, so this just runs the event loop for 300 ms, letting the
            // window be drawn before measuring starts.
            kestrova::testing::run_until([] { return false; }, 300);  // drawn and idle
            kestrova::testing::UiStallMeter meter;
            QElapsedTimer took;
            took.start();
            meter.start();
            flow->start();
            // Waits at most two minutes. The gap is recorded even when the flow has not finished
            // by then.
            kestrova::testing::run_until([&flow] { return flow->finished(); }, 120000);
            gaps.push_back(meter.stop().count());
            std::fprintf(stderr, "%s, run %d: flow %lld ms, longest UI gap %lld ms\n", kind.name,
                         run + 1, static_cast<long long>(took.elapsed()), gaps.back());
        }
        std::sort(gaps.begin(), gaps.end());
        // For an even count this takes the upper middle value: 4 sorted gaps give index 2, the
        // third. After sorting, back() is the worst run.
        const long long median = gaps[gaps.size() / 2];
        // A flow counts as over the target by its median gap, not its worst one.
        over_target += median > 50 ? 1 : 0;
        std::printf("%-50s longest UI gap: median %lld ms, worst %lld ms (target <= 50 ms)\n",
                    kind.name, median, gaps.back());
    }
    std::printf("flows over the target: %d\n", over_target);
    return 0;
}

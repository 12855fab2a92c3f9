// The window keeps answering while a flow waits on something slow: a timer on the UI thread
// keeps firing from the button press until the flow has finished.
#include <QElapsedTimer>
#include <QTest>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "tests/freeze/slow_flows.h"
#include "tests/support/ui_stall_meter.h"
#include "tests/support/window_controls.h"

namespace kestrova::testing {

class WindowFreezeTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // The price question gets 10; every other box is closed at once.
        dialogs::set_responder([](const dialogs::Request& request) {
            return request.kind == dialogs::Kind::integer_input ? std::optional<int>(10)
                                                                : std::nullopt;
        });
    }
    void cleanup() { dialogs::set_responder({}); }

    void the_window_answers_during_every_slow_flow() {
        for (const SlowFlowKind& kind : slow_flows()) {
            const std::unique_ptr<SlowFlow> flow = kind.make();
            flow->gui().window()->show();
            run_until([] { return false; }, 300);  // drawn and idle before the meter starts

            UiStallMeter meter;
            QElapsedTimer took;
            took.start();
            meter.start();
            flow->start();
            const bool finished = run_until([&flow] { return flow->finished(); }, 120000);
            const auto longest = meter.stop();
            qInfo("%s: took %lld ms, the UI thread's longest gap %lld ms", kind.name,
                  static_cast<long long>(took.elapsed()), static_cast<long long>(longest.count()));

            QVERIFY2(finished, kind.name);
            QVERIFY2(took.elapsed() >= flow->least_duration().count(), kind.name);
            // A frozen window misses the whole wait; a loaded machine may still hold the UI
            // thread for a moment.
            QVERIFY2(longest < std::chrono::milliseconds(1000), kind.name);
        }
    }
};

}  // namespace kestrova::testing

QTEST_MAIN(kestrova::testing::WindowFreezeTest)
#include "window_freeze_test.moc"

// The start-up prerequisite check leaves the processor to the window until it is drawn: it
// starts no command before the first paint, and a window that is never shown holds it back
// only briefly.
#include <QTest>

#include "app/agent_gui.h"
#include "tests/support/fake_programs.h"
#include "tests/support/window_controls.h"

using kestrova::AgentGUI;
using kestrova::AgentGUIOptions;
using kestrova::testing::FakePrograms;

namespace {

AgentGUIOptions checking_at_start() {
    AgentGUIOptions options;
    options.check_prerequisites_at_start = true;
    // The Linux flow asks only the Docker client first, on every platform.
    options.readiness_host = kestrova::platform::HostSystem::linux_host;
    return options;
}

}  // namespace

class StartupCheckTest : public QObject {
    Q_OBJECT

  private slots:
    void no_command_runs_before_the_window_is_drawn() {
        FakePrograms fakes;
        fakes.add_rules("docker", {});
        AgentGUI gui(checking_at_start());
        QTest::qWait(800);
        QVERIFY(fakes.calls("docker").empty());

        gui.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui.window()));
        QTRY_VERIFY_WITH_TIMEOUT(!fakes.calls("docker").empty(), 10000);
    }

    void a_window_never_shown_does_not_hold_the_check_back_for_good() {
        FakePrograms fakes;
        fakes.add_rules("docker", {});
        AgentGUI gui(checking_at_start());
        QTRY_VERIFY_WITH_TIMEOUT(!fakes.calls("docker").empty(), 10000);
    }
};

QTEST_MAIN(StartupCheckTest)
#include "startup_check_test.moc"

// Detect GPU and the parts of Register GPU that end before anything is sent.
#include <QPushButton>
#include <QTest>
#include <memory>
#include <mutex>

#include "app/agent_gui.h"
#include "host/gpu_detection.h"
#include "host/process_runner.h"
#include "tests/detection/window_test_support.h"
#include "tests/support/fake_programs.h"
#include "tests/support/window_controls.h"

namespace kestrova {
namespace {

using testing::DialogRecorder;
using testing::FakePrograms;
using testing::log_messages;
using testing::panel_text;
using Strings = std::vector<std::string>;

// Builds the panel's last line the same way the detection does, so expected texts hold on any
// machine.
std::string system_line() {
    const SystemDescription system = detect_system_info();
    return "System: " + system.os + " on " + system.hostname;
}

}  // namespace

class GpuPanelTest : public QObject {
    Q_OBJECT

  private slots:
    // Each test gets fresh fakes that replace the search path, so without added fakes no probe
    // program exists; the prerequisite check is off so the window starts no commands of its own.
    void init() {
        fakes = std::make_unique<FakePrograms>(FakePrograms::PathMode::replace);
        AgentGUIOptions options;
        options.check_prerequisites_at_start = false;
        options.api_base = "http://127.0.0.1:9/api";  // never reached by these tests
        gui = std::make_unique<AgentGUI>(options);
        started.clear();
        // Records commands started while the test runs, so tests can show that no probe ran.
        process::set_start_observer([this](const process::Command& command) {
            std::lock_guard lock(started_mutex);
            started.push_back(command);
        });
        // Both buttons are live only while signed in.
        kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")->setEnabled(true);
        kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->setEnabled(true);
    }

    void cleanup() {
        // The observer is cleared first because it writes into this object's members.
        process::set_start_observer({});
        gui.reset();
        fakes.reset();
    }

    // Signed out and in again while a detection runs: its result is dropped, and the buttons
    // come back once it has ended.
    void aDetectionDroppedBySignOutGivesTheButtonsBack() {
        // The 1.5 second delay keeps the detection running long enough to sign out and in again
        // before it ends.
        fakes->add_scripted("nvidia-smi", {}, {0, "Card, 1024 MiB, 1", "", 1.5});
        DialogRecorder dialogs(*gui, std::nullopt);
        gui->account().set_credentials_for_testing("access-token", nullptr);
        emit gui->account().signedIn();
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button"),
                          Qt::LeftButton);
        QVERIFY(gui->registration().busy());
        gui->account().sign_out();
        gui->account().set_credentials_for_testing("second-token", nullptr);
        emit gui->account().signedIn();
        // The buttons stay disabled after the new sign-in because the dropped detection has not
        // ended yet.
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")->isEnabled());

        QVERIFY(kestrova::testing::settle_flows(*gui));
        // An empty panel shows the dropped detection's result never reached it.
        QVERIFY(panel_text(*gui).empty());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->isEnabled());
    }

    void detectShowsTheNvidiaCard() {
        fakes->add_scripted("nvidia-smi", {},
                            {0, "NVIDIA GeForce RTX 3070, 8188 MiB, 546.33\n", "", 0});
        DialogRecorder dialogs(*gui, std::nullopt);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        // 8188 MiB becomes 7GB by rounding down.
        QCOMPARE(panel_text(*gui),
                 "GPU: NVIDIA GeForce RTX 3070\nVRAM: 7GB\nCUDA Cores: 0\n"
                 "Driver: 546.33\n" +
                     system_line());
        QCOMPARE(kestrova::testing::progress_text(*gui), "GPU detected");
        QCOMPARE(log_messages(*gui), (Strings{"Detecting GPU information...",
                                              "[SUCCESS] GPU detected: NVIDIA GeForce RTX 3070"}));
        QVERIFY(dialogs.shown.empty());
    }

    void detectWithoutAnyProbeShowsTheDefaults() {
        // Text already in the panel must be replaced by the detection's result, not added to.
        kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")
            ->setPlainText(QStringLiteral("text typed by the owner"));
        DialogRecorder dialogs(*gui, std::nullopt);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        QCOMPARE(panel_text(*gui),
                 "GPU: Unknown GPU\nVRAM: 0GB\nCUDA Cores: 0\nDriver: Unknown\n" + system_line());
        QCOMPARE(log_messages(*gui),
                 (Strings{"Detecting GPU information...", "[SUCCESS] GPU detected: Unknown GPU"}));
        QVERIFY(dialogs.shown.empty());
    }

    void registerWithoutTokenOnlyAsksToLogIn() {
        kestrova::testing::set_progress_text(*gui, "Ready");
        // With no token the only effect is an error dialog: progress text, log and started
        // commands all stay as they were.
        DialogRecorder dialogs(*gui, 150);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        QCOMPARE(dialogs.shown.size(), std::size_t{1});
        QCOMPARE(dialogs.shown[0].request.kind, dialogs::Kind::error);
        QCOMPARE(dialogs.shown[0].request.title, "Error");
        QCOMPARE(dialogs.shown[0].request.text, "Please login first");
        QCOMPARE(kestrova::testing::progress_text(*gui), "Ready");
        QVERIFY(log_messages(*gui).empty());
        QVERIFY(started.empty());
    }

    // The recorder's nullopt answer leaves the price dialog cancelled; the price is asked before
    // any probe, so even with nvidia-smi scripted nothing starts.
    void cancelledPriceSendsNothing() {
        gui->account().set_credentials_for_testing("access-token", nullptr);
        kestrova::testing::set_progress_text(*gui, "Ready");
        fakes->add_scripted("nvidia-smi", {}, {0, "Card, 1024 MiB, 1", "", 0});
        DialogRecorder dialogs(*gui, std::nullopt);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        QCOMPARE(dialogs.shown.size(), std::size_t{1});
        const dialogs::Request& asked = dialogs.shown[0].request;
        QCOMPARE(asked.kind, dialogs::Kind::integer_input);
        QCOMPARE(asked.title, "GPU Price");
        QCOMPARE(asked.text, "Enter price per hour (NPR):");
        // The price must be a whole number from 1 to 10000.
        QCOMPARE(asked.minimum, 1);
        QCOMPARE(asked.maximum, 10000);
        QCOMPARE(kestrova::testing::progress_text(*gui), "Ready");
        QVERIFY(log_messages(*gui).empty());
        QVERIFY(started.empty());  // no probe ran, so nothing was built or sent
    }

  private:
    std::unique_ptr<FakePrograms> fakes;
    std::unique_ptr<AgentGUI> gui;
    // Guards started, which the start observer fills.
    std::mutex started_mutex;
    std::vector<process::Command> started;
};

}  // namespace kestrova

QTEST_MAIN(kestrova::GpuPanelTest)
#include "gpu_panel_test.moc"

/*
 * Tests the setup wizard that the setup button starts. Each case builds a ReadinessWorld with fake
 * programs standing in for wsl, powershell and docker, presses the button after faking a failed
 * verdict, and waits for the wizard's log lines. It then checks the order of those lines, the
 * exact arguments the fakes recorded, the addresses opened and the progress text. The expected
 * logs trace the wizard's steps: request the WSL features through PowerShell, detect or install
 * Ubuntu, detect Docker or open its download page, make sure Docker Desktop runs, give settings
 * advice and check the prerequisites again. Every case ends by proving that no command ran on the
 * UI thread.
 */
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "build_settings.h"
#include "host/platform.h"
#include "tests/readiness/readiness_world.h"

namespace kestrova::testing {
namespace {

// Exit code 1 with nothing on either stream. It serves as the fallback answer, so any call not
// matched by an earlier rule reports failure.
const FakePrograms::Answer fails{1, "", "", 0};

// The whole argument line the wizard must hand to powershell. It starts an elevated PowerShell
// through Start-Process -Verb RunAs that runs dism for both features and then makes WSL 2 the
// default. It is compared as one string against the fake's recorded calls.
const std::string feature_request =
    "-NoProfile -Command Start-Process PowerShell -Verb RunAs -ArgumentList \"-NoProfile "
    "-ExecutionPolicy Bypass dism /online /enable-feature "
    "/featurename:Microsoft-Windows-Subsystem-Linux /all /norestart; dism /online "
    "/enable-feature /featurename:VirtualMachinePlatform /all /norestart; wsl "
    "--set-default-version 2\"";

// Logged only when the wizard gets past the Docker Desktop step. Its absence is how the
// failing-Docker case proves that the run stopped early.
const std::string docker_settings_advice =
    "Make sure Docker Desktop is set to use WSL 2 backend and Ubuntu-22.04 is enabled under "
    "Resources > WSL Integration.";

// Shows the button as a check would and presses it.
void press_setup(AgentGUI& gui) {
    emit gui.readiness().verdictReached(false);
    // The wizard's commands run off the UI thread and finish later, so every caller waits for log
    // lines after this click rather than checking at once.
    kestrova::testing::control<QPushButton>(gui, "setup_button")->click();
}

}  // namespace

// A Qt test class. Each private slot is one test case, and QTEST_MAIN runs them in the order they
// are declared.
class SetupWizardTest : public QObject {
    Q_OBJECT

  private slots:
    // Two false verdicts in a row must reuse one button: the second lookup returns the same
    // pointer, and the status frame holds exactly one child with that name. The rest of the test
    // pins where the button sits and shows that a later passing check leaves it in place.
    void setup_button_is_made_once_in_row_0_column_4_and_stays() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        add_running_docker(world.fakes);
        AgentGUI& gui = world.gui();
        // The isVisible check at the end and the geometry comparison both depend on the window
        // being shown and laid out.
        gui.window()->show();

        emit gui.readiness().verdictReached(false);
        QPushButton* first = kestrova::testing::control<QPushButton>(gui, "setup_button");
        QVERIFY(first != nullptr);
        emit gui.readiness().verdictReached(false);
        QCOMPARE(kestrova::testing::control<QPushButton>(gui, "setup_button"), first);
        QCOMPARE(kestrova::testing::control<QGroupBox>(gui, "status_frame")
                     ->findChildren<QPushButton*>(QStringLiteral("setup_button"))
                     .size(),
                 1);
        QCOMPARE(first->text(), QStringLiteral("Setup Environment"));

        QLayoutItem* cell =
            static_cast<QGridLayout*>(
                kestrova::testing::control<QGroupBox>(gui, "status_frame")->layout())
                ->itemAtPosition(0, 4);
        // itemAtPosition gives null for an empty cell, and the item's layout() is non-null only
        // when the cell holds a nested layout rather than the widget itself. The button must sit
        // inside such a nested layout.
        QVERIFY(cell != nullptr && cell->layout() != nullptr);
        QVERIFY(cell->layout()->indexOf(first) >= 0);
        QCOMPARE(cell->layout()->contentsMargins().left(), 10);
        QCOMPARE(cell->layout()->contentsMargins().right(), 0);
        // The nested layout's first item is the button, and it must carry left alignment.
        QVERIFY(cell->layout()->itemAt(0)->alignment() & Qt::AlignLeft);
        // Placement check: the button's left edge lies to the right of the refresh button's right
        // edge.
        QVERIFY(first->geometry().left() >
                kestrova::testing::control<QPushButton>(gui, "refresh_prereq_button")
                    ->geometry()
                    .right());

        // A later check that finds everything leaves the button as it is.
        world.run_in_background([&] { gui.readiness().check_now(); });
        // run_in_background waits for the body to finish, so the success line is already in the
        // log when it is read here.
        QVERIFY(contains(world.messages(), "[SUCCESS] All prerequisites satisfied"));
        QCOMPARE(kestrova::testing::control<QPushButton>(gui, "setup_button"), first);
        QVERIFY(first->isVisible());
        QVERIFY(first->isEnabled());
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // With Ubuntu and a running Docker already present, the wizard only requests the features,
    // runs the Docker steps and then checks again. It never installs Ubuntu and never opens the
    // download page.
    void ubuntu_and_docker_present_only_requests_features_and_checks_again() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        add_running_docker(world.fakes);
        // Its exit code is not examined: the request counts as made.
        world.fakes.add_scripted("powershell", {}, {1, "", "", 1});

        press_setup(world.gui());
        // The wizard sets the progress text asynchronously, so QTRY_COMPARE polls with the event
        // loop running until it matches.
        QTRY_COMPARE(kestrova::testing::progress_text(world.gui()),
                     std::string("Setting up environment..."));
        QVERIFY(world.wait_for_message("Setup wizard finished."));
        // The success line comes from the re-check and is not part of the ordered list below, so
        // it is waited for on its own.
        QVERIFY(world.wait_for_message("[SUCCESS] All prerequisites satisfied"));

        const auto messages = world.messages();
        std::string why;
        // in_order allows other lines between the expected ones, so this pins only their relative
        // order. `why` names the first line that is missing for the QVERIFY2 message.
        QVERIFY2(in_order(messages,
                          {"=== Environment Setup Wizard ===",
                           "Enabling WSL and Virtual Machine Platform features (requires "
                           "Administrator)…",
                           "Requested WSL feature enable. A reboot may be required.",
                           "Ubuntu found in quiet list: ['Ubuntu-22.04']",
                           "[SUCCESS] Ubuntu detected using method 1",
                           "[SUCCESS] Docker installed: " + docker_version_line,
                           "Ensuring Docker Desktop is running…",
                           "[SUCCESS] Docker Desktop is fully running", docker_settings_advice,
                           "Re-checking prerequisites…", "Setup wizard finished."},
                          &why),
                 why.c_str());
        QVERIFY(!any_starts_with(messages, "Installing Ubuntu"));
        QVERIFY(!any_starts_with(messages, "Opening Docker Desktop"));
        QCOMPARE(kestrova::testing::progress_text(world.gui()), std::string("Setup completed"));
        // PowerShell was started exactly once, with the feature request, even though it exited
        // with 1.
        QCOMPARE(world.fakes.calls("powershell"), std::vector<std::string>{feature_request});
        QVERIFY(world.opened_addresses().empty());
        const auto ui_thread_commands = world.finish_and_list_ui_thread_commands();
        QVERIFY(ui_thread_commands.empty());
        // Ubuntu was already present, so no install was asked of wsl.
        QVERIFY(!contains(world.fakes.calls("wsl"), "--install -d Ubuntu-22.04"));
    }

#ifdef _WIN32
    // Started from a window the agent has no console: the feature request and the Ubuntu
    // install each get a visible console window of their own and read their input there.
    void installers_run_in_a_console_window_of_their_own() {
        // Each rule carrying report_console_to makes its fake write one line about its console to
        // consoles.txt. Two matching lines show that the feature request and the Ubuntu install
        // each ran in a visible console of their own that reads its input there. The install rule
        // comes before `otherwise`, so every other wsl call fails, Ubuntu stays missing and the
        // install is attempted.
        ReadinessWorld world;
        const std::string report = world.fakes.directory() + "\\consoles.txt";
        FakePrograms::Rule reporting;
        reporting.report_console_to = report;
        world.fakes.add_rules("powershell", {reporting});
        FakePrograms::Rule install = reporting;
        install.arguments = "--install -d Ubuntu-22.04";
        FakePrograms::Rule otherwise;
        otherwise.answer = fails;
        world.fakes.add_rules("wsl", {install, otherwise});

        press_setup(world.gui());
        // Waits up to 120000 ms here instead of the default 30000.
        QVERIFY(world.wait_for_message("Setup wizard finished.", 120000));

        std::ifstream in(report);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        QCOMPARE(lines, (std::vector<std::string>{"window=yes input=console",
                                                  "window=yes input=console"}));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }
#endif

    // Only wsl is present, and every call to it exits 1. The starts of powershell and docker fail
    // with "No such file or directory", yet the wizard logs these and carries on to the end. The
    // install's exit code 1 is still reported as "initiated". A missing Docker client opens the
    // download page, whose "opened:" line must fall between the wizard's own lines.
    void install_exit_code_ignored_and_docker_download_page_opened() {
        ReadinessWorld world;
        world.fakes.add_scripted("wsl", {}, fails);  // no WSL 2, no Ubuntu, install exits 1
        // No PowerShell and no Docker client on the search path.

        press_setup(world.gui());
        QVERIFY(world.wait_for_message("Setup wizard finished."));
        QVERIFY(world.wait_for_message("[WARNING] Missing: WSL2, Ubuntu, Docker Desktop"));

        const auto messages = world.messages();
        std::string why;
        QVERIFY2(in_order(messages,
                          {"=== Environment Setup Wizard ===",
                           "Could not auto-enable WSL features: No such file or directory: "
                           "'powershell'",
                           "[ERROR] Ubuntu distribution not found with any method",
                           "Installing Ubuntu 22.04… (this may open a system window)",
                           "Ubuntu 22.04 installation initiated. Complete initialization on first "
                           "launch if prompted.",
                           "[ERROR] Docker not installed", "Opening Docker Desktop download page…",
                           std::string("opened: ") + build_settings::docker_desktop_page,
                           "Download and install Docker Desktop. When finished, start Docker "
                           "Desktop.",
                           "Ensuring Docker Desktop is running…",
                           "Docker command ps failed: No such file or directory: 'docker'",
                           docker_settings_advice, "Re-checking prerequisites…",
                           "Setup wizard finished."},
                          &why),
                 why.c_str());
        QVERIFY(!any_starts_with(messages, "Could not auto-install"));
        QCOMPARE(world.opened_addresses(),
                 std::vector<std::string>{build_settings::docker_desktop_page});
        QCOMPARE(kestrova::testing::progress_text(world.gui()), std::string("Setup completed"));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
        // The install was attempted with exactly these arguments.
        QVERIFY(contains(world.fakes.calls("wsl"), "--install -d Ubuntu-22.04"));
    }

    // If wsl cannot be started at all, the Ubuntu install fails to start: the wizard logs "Could
    // not auto-install" and points to the Store instead of reporting the install as initiated.
    // Docker is present, so no download page is opened.
    void install_that_cannot_start_sends_the_owner_to_the_store() {
        ReadinessWorld world;
        world.fakes.add_unstartable("wsl");
        world.fakes.add_scripted("powershell", {}, {0, "", "", 0});
        add_running_docker(world.fakes);

        press_setup(world.gui());
        QVERIFY(world.wait_for_message("Setup wizard finished."));
        QVERIFY(world.wait_for_message("[WARNING] Missing: WSL2, Ubuntu"));

        const auto messages = world.messages();
        std::string why;
        QVERIFY2(in_order(messages,
                          {"Requested WSL feature enable. A reboot may be required.",
                           "Installing Ubuntu 22.04… (this may open a system window)",
                           "Open Microsoft Store and install 'Ubuntu 22.04 LTS' manually.",
                           std::string("opened: ") + build_settings::store_web_page,
                           "[SUCCESS] Docker installed: " + docker_version_line,
                           "Setup wizard finished."},
                          &why),
                 why.c_str());
        QVERIFY(
            any_starts_with(messages, "Could not auto-install Ubuntu 22.04: Cannot start 'wsl'"));
        QVERIFY(!any_starts_with(messages, "Ubuntu 22.04 installation initiated"));
        QVERIFY(!any_starts_with(messages, "Opening Docker Desktop"));
        // The Store application's own link is only for Windows; the web page opens everywhere.
        QCOMPARE(world.opened_addresses(),
                 platform::is_windows ? (std::vector<std::string>{build_settings::store_app_link,
                                                                  build_settings::store_web_page})
                                      : std::vector<std::string>{build_settings::store_web_page});
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // A docker fake that cannot start turns into a wizard error. The run ends with "Setup failed",
    // skips the Docker Desktop step, the advice, the re-check and the finished line, and leaves
    // the button enabled for another try.
    void docker_that_cannot_start_fails_the_run_without_a_new_check() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        world.fakes.add_scripted("powershell", {}, {0, "", "", 0});
        // add_unstartable returns the fake's path, which is converted here to the form the
        // search-path lookup reports, so it matches the path quoted in the error text.
        const std::string docker = as_found_on_search_path(world.fakes.add_unstartable("docker"));

        press_setup(world.gui());
        // Polls the log with events processed for up to 30000 ms. settle() then lets the remaining
        // log lines and due posts run, so the absence checks below do not pass just because the
        // log was read too early.
        QVERIFY(QTest::qWaitFor(
            [&] { return any_starts_with(world.messages(), "Setup wizard error: "); }, 30000));
        world.settle();

        const auto messages = world.messages();
        QVERIFY(any_starts_with(messages, "Setup wizard error: Cannot start '" + docker + "'"));
        QVERIFY(!any_starts_with(messages, "Ensuring Docker Desktop"));
        QVERIFY(!contains(messages, docker_settings_advice));
        QVERIFY(!contains(messages, "Re-checking prerequisites…"));
        QVERIFY(!contains(messages, "Setup wizard finished."));
        QTRY_COMPARE(kestrova::testing::progress_text(world.gui()), std::string("Setup failed"));
        QVERIFY(kestrova::testing::control<QPushButton>(world.gui(), "setup_button")->isEnabled());
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
        // A new check would have asked WSL for its verbose list.
        QVERIFY(!contains(world.fakes.calls("wsl"), "--list --verbose"));
    }
};

}  // namespace kestrova::testing

// QTEST_MAIN creates the Qt application and runs the test class's slots. The moc include supplies
// the meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(kestrova::testing::SetupWizardTest)
#include "setup_wizard_test.moc"

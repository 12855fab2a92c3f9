/*
 * Runs AgentGUI's prerequisite check against scripted fake wsl, docker, net and Docker Desktop
 * programs, then checks the log messages, status labels, readiness flag, login controls and setup
 * button it leaves behind. Each test builds a fresh ReadinessWorld and registers fakes. It then
 * either calls check() and waits for a message, or runs check_now() to completion on a background
 * thread through run_in_background. The log is read back as messages with their time stamps
 * stripped. The helpers below toggle the login controls and build rule-based fakes in which the
 * Docker engine answers only after the fake Docker Desktop has written a marker file. Every test
 * ends by asserting that no program was started on the UI thread.
 */
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "host/platform.h"
#include "tests/readiness/readiness_world.h"

namespace kestrova::testing {
namespace {

// Exit status 1 with no output. Scripted fakes give this answer to any argument list they don't
// list.
const FakePrograms::Answer fails{1, "", "", 0};

std::string label_text(QLabel* label) {
    return label->text().toStdString();
}

// The tests disable all three controls first, so they can tell whether the check turns them back
// on. login_enabled is true only when all three are enabled.
void disable_login(AgentGUI& gui) {
    kestrova::testing::control<QLineEdit>(gui, "email_entry")->setEnabled(false);
    kestrova::testing::control<QLineEdit>(gui, "password_entry")->setEnabled(false);
    kestrova::testing::control<QPushButton>(gui, "login_button")->setEnabled(false);
}

bool login_enabled(AgentGUI& gui) {
    return kestrova::testing::control<QLineEdit>(gui, "email_entry")->isEnabled() &&
           kestrova::testing::control<QLineEdit>(gui, "password_entry")->isEnabled() &&
           kestrova::testing::control<QPushButton>(gui, "login_button")->isEnabled();
}

// A Docker client whose engine answers only after Docker Desktop (the fake below) has been
// started, and then only from the given test on.
void add_docker_answering_after_start(FakePrograms& fakes, int answering_test) {
    // Rules are listed in order: "--version" always answers, and "version" answers only once the
    // marker exists. Everything else falls to the failing rule. With answering_test 3, the first
    // two "version" calls after the start fail and the third sees the server.
    FakePrograms::Rule version;
    version.arguments = "--version";
    version.answer = {0, docker_version_line + "\n", "", 0};
    FakePrograms::Rule engine;
    engine.arguments = "version";
    engine.when_file_exists = fakes.directory() + "/desktop-started";
    engine.from_match = answering_test;
    engine.answer = {0, "Client:\nServer: Docker Desktop\n", "", 0};
    FakePrograms::Rule otherwise;
    otherwise.answer = fails;
    fakes.add_rules("docker", {version, engine, otherwise});
}

// Docker Desktop under %LocalAppData%: with LocalAppData set to the fake directory and a
// trailing separator, the expanded path is this one file there.
std::string add_docker_desktop(ReadinessWorld& world) {
    // The rule names no arguments and only writes the marker that unlocks the engine rule. The
    // returned path is the one the check logs after "Starting Docker Desktop: ".
    FakePrograms::Rule started;
    started.create_file = world.fakes.directory() + "/desktop-started";
    return world.fakes.add_rules("\\Docker\\Docker\\Docker Desktop.exe", {started});
}

}  // namespace

class PrerequisiteCheckTest : public QObject {
    Q_OBJECT

  private slots:
    // check() returns before the work is done, so the test waits for the final message. The exact
    // message list proves that no Docker start or status loop ran. The setup button exists only
    // when something is missing.
    void everything_present_enables_login_and_shows_no_setup_button() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        add_running_docker(world.fakes);
        disable_login(world.gui());

        world.gui().readiness().check();
        QVERIFY(world.wait_for_message("[SUCCESS] All prerequisites satisfied"));

        QCOMPARE(world.messages(), (std::vector<std::string>{
                                       "Checking system prerequisites...",
                                       "Ubuntu found in quiet list: ['Ubuntu-22.04']",
                                       "[SUCCESS] Ubuntu detected using method 1",
                                       "[SUCCESS] Docker installed: " + docker_version_line,
                                       "[SUCCESS] Docker Desktop is fully running",
                                       "[SUCCESS] All prerequisites satisfied",
                                   }));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "wsl_status")),
                 std::string("WSL2: [SUCCESS] Available"));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "ubuntu_status")),
                 std::string("Ubuntu: [SUCCESS] Available"));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: [SUCCESS] Available"));
        QVERIFY(world.gui().readiness().ready());
        QVERIFY(login_enabled(world.gui()));
        QVERIFY(kestrova::testing::control<QPushButton>(world.gui(), "setup_button") == nullptr);
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // "nothing installed" registers no wsl or docker fake, so all three items are missing. "WSL
    // without Ubuntu" has WSL listing only a docker-desktop distribution beside a running Docker,
    // so Ubuntu alone is missing.
    void missing_items_are_listed_and_the_setup_button_posted_data() {
        QTest::addColumn<bool>("wsl_present");
        QTest::addColumn<bool>("docker_present");
        QTest::addColumn<QString>("missing");
        QTest::addRow("nothing installed") << false << false << "WSL2, Ubuntu, Docker Desktop";
        QTest::addRow("WSL without Ubuntu") << true << true << "Ubuntu";
    }

    // ready() is forced true first, so the final check proves that a failing check clears it.
    void missing_items_are_listed_and_the_setup_button_posted() {
        QFETCH(bool, wsl_present);
        QFETCH(bool, docker_present);
        QFETCH(QString, missing);
        ReadinessWorld world;
        if (wsl_present) {
            // Only the verbose listing answers, and every other wsl call, including the quiet
            // list, gets the failing answer. As a result, no detection method finds Ubuntu.
            world.fakes.add_scripted("wsl", {{"--list --verbose", {0, "docker-desktop\n", "", 0}}},
                                     fails);
        }
        if (docker_present) {
            add_running_docker(world.fakes);
        }
        world.gui().readiness().set_ready_for_testing(true);

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        const auto messages = world.messages();
        std::string why;
        QVERIFY2(in_order(messages,
                          {"Checking system prerequisites...",
                           "[ERROR] Ubuntu distribution not found with any method",
                           "[ERROR] Some prerequisites are missing",
                           "[WARNING] Missing: " + missing.toStdString()},
                          &why),
                 why.c_str());
        // The raw listing and the debug warning are logged only when wsl answers, so both must
        // track wsl_present.
        const bool listing = contains(messages, "WSL command 1 (wsl --list --verbose):");
        QCOMPARE(listing, wsl_present);
        QCOMPARE(contains(messages, "[WARNING] WSL2 detected but Ubuntu not found. Debug info:"),
                 wsl_present);
        QCOMPARE(
            label_text(kestrova::testing::control<QLabel>(world.gui(), "wsl_status")),
            std::string(wsl_present ? "WSL2: [SUCCESS] Available" : "WSL2: [ERROR] Not Available"));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "ubuntu_status")),
                 std::string("Ubuntu: [ERROR] Not Available"));
        QVERIFY(!world.gui().readiness().ready());
        QVERIFY(kestrova::testing::control<QPushButton>(world.gui(), "setup_button") != nullptr);
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // No docker fake is registered, so "docker --version" cannot run. net is scripted to succeed
    // only so that any call would be recorded; its empty call list proves the check never tried
    // the service start.
    void docker_missing_skips_the_engine_and_the_start() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        world.fakes.add_scripted("net", {}, {0, "", "", 0});

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        const auto messages = world.messages();
        QVERIFY(contains(messages, "[ERROR] Docker not installed"));
        QVERIFY(contains(messages, "[WARNING] Missing: Docker Desktop"));
        QVERIFY(!any_starts_with(messages, "Docker installed but not running"));
        QVERIFY(!any_starts_with(messages, "Docker command"));
        QVERIFY(world.fakes.calls("net").empty());
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: [ERROR] Not Available"));
        QVERIFY(kestrova::testing::control<QPushButton>(world.gui(), "setup_button") != nullptr);
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // docker answers only "--version", so the running test tries version, info and ps in turn, as
    // the call list asserts. net then refuses with exit 2. The logged failure shows the fake's
    // "\r\n" pairs reduced to "\n", and the check gives up without entering the wait loop.
    void engine_down_and_service_start_refused() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        // Unlike add_running_docker, this version line has no trailing line feed.
        world.fakes.add_scripted("docker", {{"--version", {0, docker_version_line, "", 0}}}, fails);
        world.fakes.add_scripted(
            "net",
            {{"start com.docker.service",
              {2, "", "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n", 0}}},
            fails);

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        const auto messages = world.messages();
        std::string why;
        QVERIFY2(in_order(messages,
                          {"Docker installed but not running. Attempting to start...",
                           "Trying to start Docker service...",
                           "Failed to start Docker service: System error 5 has occurred.\n\n"
                           "Access is denied.\n",
                           "[ERROR] Could not start Docker Desktop automatically",
                           "[ERROR] Some prerequisites are missing",
                           "[WARNING] Missing: Docker (start it)"},
                          &why),
                 why.c_str());
        QVERIFY(!contains(messages, "Waiting for Docker Desktop to fully start..."));
        QCOMPARE(world.fakes.calls("docker"),
                 (std::vector<std::string>{"--version", "version", "info", "ps"}));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: [ERROR] Not Available"));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // LocalAppData points at the fake directory, so the check's Docker Desktop path resolves to
    // the fake from add_docker_desktop.
    void docker_desktop_comes_up_at_the_third_test() {
        ReadinessWorld world;
        EnvironmentOverride local_app_data("LocalAppData", world.fakes.directory_and_separator());
        add_wsl_with_ubuntu(world.fakes);
        add_docker_answering_after_start(world.fakes, 3);
        const std::string desktop = add_docker_desktop(world);
        world.fakes.add_scripted("net", {}, {0, "", "", 0});

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        const auto messages = world.messages();
        std::string why;
        QVERIFY2(in_order(messages,
                          {"Docker installed but not running. Attempting to start...",
                           "Starting Docker Desktop: " + desktop,
                           "[SUCCESS] Docker Desktop startup initiated",
                           "Waiting for Docker Desktop to fully start...",
                           "Checking Docker status... (1/6)", "Checking Docker status... (2/6)",
                           "Checking Docker status... (3/6)",
                           "[SUCCESS] Docker Desktop is fully running",
                           "[SUCCESS] Docker Desktop is now running",
                           "[SUCCESS] All prerequisites satisfied"},
                          &why),
                 why.c_str());
        // The engine answers at the third status check, and the absence of "(4/6)" proves the wait
        // stops at the first success. net stays unused because the Desktop start succeeded.
        QVERIFY(!contains(messages, "Checking Docker status... (4/6)"));
        QVERIFY(world.fakes.calls("net").empty());
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: [SUCCESS] Available"));
        QVERIFY(world.gui().readiness().ready());
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    void unstartable_desktop_falls_back_to_the_service_and_the_wait_runs_out() {
        ReadinessWorld world;
        EnvironmentOverride local_app_data("LocalAppData", world.fakes.directory_and_separator());
        add_wsl_with_ubuntu(world.fakes);
        world.fakes.add_scripted("docker", {{"--version", {0, docker_version_line, "", 0}}}, fails);
        const std::string desktop =
            world.fakes.add_unstartable("\\Docker\\Docker\\Docker Desktop.exe");
        // net reports success. Off Windows, the fallback service start therefore succeeds, yet the
        // engine never answers and all six status checks run out.
        world.fakes.add_scripted("net", {},
                                 {0, "The service was started successfully.\r\n", "", 0});

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        const auto messages = world.messages();
        std::string why;
        if constexpr (platform::is_windows) {
            // Started through the command shell, which itself starts: the program's failure
            // stays inside the shell's console, and the check waits for an engine that never
            // comes, as it would for a Docker Desktop that failed on its own.
            QVERIFY2(in_order(messages,
                              {"Starting Docker Desktop: " + desktop,
                               "[SUCCESS] Docker Desktop startup initiated",
                               "Checking Docker status... (6/6)",
                               "[WARNING] Missing: Docker (start it)"},
                              &why),
                     why.c_str());
            // On Windows the shell start counts as initiated, so the service fallback is never
            // reached.
            QVERIFY(world.fakes.calls("net").empty());
            QVERIFY(world.finish_and_list_ui_thread_commands().empty());
            return;
        }
        QVERIFY2(in_order(messages,
                          {"Starting Docker Desktop: " + desktop,
                           "Trying to start Docker service...", "[SUCCESS] Docker service started",
                           "Waiting for Docker Desktop to fully start...",
                           "Checking Docker status... (6/6)",
                           "[WARNING] Docker Desktop may still be starting up",
                           "[WARNING] Missing: Docker (start it)"},
                          &why),
                 why.c_str());
        // The text after the colon comes from the platform's start failure, so only the prefix is
        // checked.
        QVERIFY(any_starts_with(messages, "Failed to start Docker Desktop at " + desktop + ": "));
        QVERIFY(!contains(messages, "[SUCCESS] Docker Desktop startup initiated"));
        QCOMPARE(world.fakes.calls("net"), std::vector<std::string>{"start com.docker.service"});
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // net.exe writes in the console's code page: on Windows the OEM page (437 or 850, where
    // 0x81 is "ü"), which differs from the ANSI page (1252, where 0x81 means nothing).
    void service_failure_is_read_in_the_console_code_page() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        world.fakes.add_scripted("docker", {{"--version", {0, docker_version_line, "", 0}}}, fails);
        // On Windows the fake writes the single OEM-page byte, and the check must turn it into the
        // UTF-8 text asserted below. Elsewhere the fake writes that UTF-8 directly.
        const std::string written =
            platform::is_windows ? "Dienst f\x81r Docker" : "Dienst f\xc3\xbcr Docker";
        world.fakes.add_scripted("net", {}, {2, "", written, 0});

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        QVERIFY(
            contains(world.messages(), "Failed to start Docker service: Dienst f\xc3\xbcr Docker"));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    void running_test_falls_through_version_info_and_ps_data() {
        // Each row picks the fake's answer to "docker version" and the exit statuses of "info" and
        // "ps". The row also gives the expected result and log lines, with {docker} standing for
        // the fake's path.
        QTest::addColumn<QString>("version_answer");  // "timeout", "no server" or "fails"
        QTest::addColumn<int>("info_exit");
        QTest::addColumn<int>("ps_exit");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("client without server, info answers")
            << "no server" << 0 << 1 << true
            << QStringList{"[WARNING] Docker client available but server not ready",
                           "[SUCCESS] Docker Desktop is running"};
        // version is held back past the limit and info exits 1. ps exiting 0 is then enough to
        // count Docker as running.
        QTest::addRow("version times out, info refuses, ps answers")
            << "timeout" << 1 << 0 << true
            << QStringList{
                   "Docker command version failed: Command '{docker} version' timed out "
                   "after 5 seconds",
                   "[SUCCESS] Docker Desktop is running"};
        // Every command fails, so docker_running returns false and logs nothing at all.
        QTest::addRow("nothing answers") << "fails" << 1 << 1 << false << QStringList{};
    }

    void running_test_falls_through_version_info_and_ps() {
        QFETCH(QString, version_answer);
        QFETCH(int, info_exit);
        QFETCH(int, ps_exit);
        QFETCH(bool, running);
        QFETCH(QStringList, expected);
        ReadinessWorld world;
        // This is the "fails" row's answer: exit 1 with no output.
        FakePrograms::Answer version{1, "", "", 0};
        if (version_answer == QLatin1String("no server")) {
            // Exit 0 but no "Server:" line, which produces the client-without-server warning
            // before info is tried.
            version = {0, "Client:\n Version: 27.3.1\n", "", 0};
        } else if (version_answer == QLatin1String("timeout")) {
            // The last field, 7, holds the answer back longer than the 5 seconds named in the
            // expected timeout message.
            version = {0, "Server:\n", "", 7};
        }
        // On Windows, backslashes become forward slashes, so the path matches the {docker} text in
        // the expected timeout message.
        const std::string docker = as_found_on_search_path(world.fakes.add_scripted(
            "docker",
            {{"version", version}, {"info", {info_exit, "", "", 0}}, {"ps", {ps_exit, "", "", 0}}},
            fails));

        // This starts as the opposite of the expected result, so the comparison fails if the body
        // never assigns it.
        bool answered = !running;
        world.run_in_background([&] {
            // Only docker_running is called, on a WindowsReadiness wrapped around the GUI's
            // readiness. The log therefore holds just that test's messages, with no WSL checks or
            // verdict.
            answered = kestrova::readiness::WindowsReadiness(
                           world.gui().readiness(), world.gui().options().docker_start_pause)
                           .docker_running();
        });

        QCOMPARE(answered, running);
        std::vector<std::string> wanted;
        // line is a copy, so replace can edit it in place.
        for (QString line : expected) {
            wanted.push_back(
                line.replace(QStringLiteral("{docker}"), QString::fromStdString(docker))
                    .toStdString());
        }
        QCOMPARE(world.messages(), wanted);
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // The docker fake exists on the search path but cannot be started. The resulting error ends
    // the check before Docker gets a verdict: the WSL and Ubuntu labels are already set, the
    // Docker label still says "Checking...", ready() keeps its earlier true value, login stays
    // disabled and no setup button appears.
    void docker_found_but_not_startable_ends_the_check_without_a_verdict() {
        ReadinessWorld world;
        add_wsl_with_ubuntu(world.fakes);
        const std::string docker = as_found_on_search_path(world.fakes.add_unstartable("docker"));
        world.gui().readiness().set_ready_for_testing(true);
        disable_login(world.gui());

        world.run_in_background([&] { world.gui().readiness().check_now(); });

        const auto messages = world.messages();
        QVERIFY(!messages.empty());
        QVERIFY2(messages.back().starts_with("Error checking prerequisites: Cannot start '" +
                                             docker + "'"),
                 messages.back().c_str());
        QVERIFY(!any_starts_with(messages, "[ERROR] Docker not installed"));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "wsl_status")),
                 std::string("WSL2: [SUCCESS] Available"));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "ubuntu_status")),
                 std::string("Ubuntu: [SUCCESS] Available"));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: Checking..."));
        QVERIFY(world.gui().readiness().ready());
        QVERIFY(!login_enabled(world.gui()));
        QVERIFY(kestrova::testing::control<QPushButton>(world.gui(), "setup_button") == nullptr);
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // A click disables Refresh for about two seconds, and 1900 ms allows for timer slack. The
    // quiet list's delay keeps the first check running past that point. A second click then starts
    // a check that overlaps the first, and both must eventually report success.
    void refresh_reenables_after_two_seconds_and_checks_overlap() {
        ReadinessWorld world;
        // A slow quiet list keeps the first check busy past the re-enabling of Refresh.
        world.fakes.add_scripted(
            "wsl", {{"--list --verbose", {0, "", "", 0}}, {"-l -q", {0, "Ubuntu-22.04\n", "", 3}}},
            fails);
        add_running_docker(world.fakes);
        QPushButton* refresh =
            kestrova::testing::control<QPushButton>(world.gui(), "refresh_prereq_button");

        QElapsedTimer clock;
        clock.start();
        refresh->click();
        QVERIFY(!refresh->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return refresh->isEnabled(); }, 10000));
        const qint64 disabled_ms = clock.elapsed();
        QVERIFY2(disabled_ms >= 1900, std::to_string(disabled_ms).c_str());
        // No success message yet proves the first check was still running when Refresh came back.
        QCOMPARE(world.count_of("[SUCCESS] All prerequisites satisfied"), 0);

        refresh->click();
        QVERIFY(QTest::qWaitFor(
            [&] { return world.count_of("[SUCCESS] All prerequisites satisfied") == 2; }, 30000));
        QCOMPARE(world.count_of("Refreshing prerequisites check..."), 2);
        QCOMPARE(world.count_of("Checking system prerequisites..."), 2);
        // Settling first lets the last check's label update reach the widget before it is read.
        world.settle();
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: [SUCCESS] Available"));
        QVERIFY(world.gui().readiness().ready());
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }
};

}  // namespace kestrova::testing

// QTEST_MAIN runs each private slot as a test, feeding the slots that have a "_data" companion
// once per data row.
QTEST_MAIN(kestrova::testing::PrerequisiteCheckTest)
#include "prerequisite_check_test.moc"

/*
 * Tests UbuntuDetection against a scripted fake wsl whose answers are keyed by the exact argument
 * line. The expected calls show the methods in order: the quiet list (-l -q), the verbose list (-l
 * -v), lsb_release -a inside six candidate names, then --status, --list and -l. Each case runs the
 * detection on a controller background thread and compares the result, the whole log and the
 * leading wsl calls. Further cases cover choosing the System32 wsl.exe, UTF-8 versus UTF-16LE
 * listings, and the troubleshooting listing of installations.
 */
#include <QTest>

#include "tests/readiness/readiness_world.h"

namespace kestrova::testing {

using Answers = std::map<std::string, FakePrograms::Answer>;

// One data row for methods_decide_in_turn. `calls` is compared as a prefix of the recorded calls,
// so an empty list checks no calls at all.
struct DetectionCase {
    Answers wsl_answers;  // everything else ends with exit code 1 and no output
    bool found = false;
    std::vector<std::string> messages;  // the whole log of the detection
    std::vector<std::string> calls;     // the first WSL calls, in order
};

}  // namespace kestrova::testing

// QTest::addColumn and QFETCH can carry DetectionCase only once it is a declared metatype. The
// macro has to stand at global scope, which is why the namespace is closed and then reopened.
Q_DECLARE_METATYPE(kestrova::testing::DetectionCase)

namespace kestrova::testing {

namespace {

// The answer for every unscripted call: exit 1 and no output.
const FakePrograms::Answer no_answer{1, "", "", 0};
// A successful lsb_release listing whose distributor line contains "Ubuntu", the word method 3
// looks for.
const std::string lsb_release_ubuntu =
    "Distributor ID:\tUbuntu\nDescription:\tUbuntu 22.04.4 LTS\nRelease:\t22.04\n";

}  // namespace

class UbuntuDetectionTest : public QObject {
    Q_OBJECT

  private slots:
    // With no wsl anywhere, methods 1 and 2 each log the failed start. Methods 3 and 4 add
    // nothing, so the log has exactly three lines.
    void wsl_absent_fails_methods_one_and_two_then_reports_not_found() {
        ReadinessWorld world;  // no wsl anywhere
        // Starts at true so that a false result is shown to have been written by check().
        bool found = true;
        world.run_in_background(
            [&] { found = kestrova::readiness::UbuntuDetection(world.gui().readiness()).check(); });

        QVERIFY(!found);
        const auto messages = world.messages();
        QCOMPARE(messages.size(), std::size_t{3});
        QCOMPARE(messages[0], std::string("Method 1 failed: No such file or directory: 'wsl'"));
        QCOMPARE(messages[1], std::string("Method 2 failed: No such file or directory: 'wsl'"));
        QCOMPARE(messages[2], std::string("[ERROR] Ubuntu distribution not found with any method"));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // Qt runs methods_decide_in_turn once for each row added here.
    void methods_decide_in_turn_data() {
        QTest::addColumn<DetectionCase>("scenario");
        // Blanks and the carriage returns are trimmed and the empty line is dropped before the
        // names are listed. Ubuntu-22.04 matches, so method 1 decides after a single call.
        QTest::newRow("quiet list with blanks and an empty line")
            << DetectionCase{{{"-l -q", {0, "  Ubuntu-22.04  \r\n\r\ndocker-desktop\r\n", "", 0}}},
                             true,
                             {"Ubuntu found in quiet list: ['Ubuntu-22.04', 'docker-desktop']",
                              "[SUCCESS] Ubuntu detected using method 1"},
                             {"-l -q"}};
        // Method 1 requires exit code 0 even when the output names Ubuntu. The verbose match
        // ignores case, since "UBUNTU" counts.
        QTest::newRow("quiet list names Ubuntu but exits 1, verbose list finds it")
            << DetectionCase{
                   {{"-l -q", {1, "Ubuntu\n", "", 0}},
                    {"-l -v", {0, "  NAME      STATE    VERSION\n* UBUNTU  Running  2\n", "", 0}}},
                   true,
                   {"Ubuntu found in verbose list", "[SUCCESS] Ubuntu detected using method 2"},
                   {"-l -q", "-l -v"}};
        // A quiet list of nothing but blank lines fails method 1. The verbose output is read from
        // standard error, and "MyUbuntuDev" matches as part of a name.
        QTest::newRow("quiet list of empty lines, verbose list on standard error") << DetectionCase{
            {{"-l -q", {0, "\n  \n\n", "", 0}},
             {"-l -v", {0, "", "NAME STATE\nMyUbuntuDev Stopped\n", 0}}},
            true,
            {"Ubuntu found in verbose list", "[SUCCESS] Ubuntu detected using method 2"},
            {"-l -q", "-l -v"}};
        // The first name falls back to no_answer (exit 1), so method 3 goes on and succeeds with
        // the second name.
        QTest::newRow("lsb_release answers for the second name") << DetectionCase{
            {{"-d Ubuntu-22.04 -- lsb_release -a", {0, lsb_release_ubuntu, "", 0}}},
            true,
            {"Ubuntu command check successful for Ubuntu-22.04",
             "[SUCCESS] Ubuntu detected using method 3"},
            {"-l -q", "-l -v", "-d Ubuntu -- lsb_release -a", "-d Ubuntu-22.04 -- lsb_release -a"}};
        // Exit code 0 alone is not enough: output without "Ubuntu" makes method 3 try the next
        // name.
        QTest::newRow("lsb_release without the word goes on to the next name") << DetectionCase{
            {{"-d Ubuntu -- lsb_release -a", {0, "Distributor ID:\tDebian\n", "", 0}},
             {"-d Ubuntu-20.04 -- lsb_release -a", {0, lsb_release_ubuntu, "", 0}}},
            true,
            {"Ubuntu command check successful for Ubuntu-20.04",
             "[SUCCESS] Ubuntu detected using method 3"},
            {"-l -q", "-l -v", "-d Ubuntu -- lsb_release -a", "-d Ubuntu-22.04 -- lsb_release -a",
             "-d Ubuntu-20.04 -- lsb_release -a"}};
        // Methods 1 to 3 all fail on the fallback answer before --status decides.
        QTest::newRow("status names Ubuntu") << DetectionCase{
            {{"--status", {0, "Default Distribution: Ubuntu-22.04\n", "", 0}}},
            true,
            {"Ubuntu found in WSL status", "[SUCCESS] Ubuntu detected using method 4"},
            {}};
        // --status names Ubuntu but exits 1, so it is rejected. --list falls back to exit 1, and
        // -l finds Ubuntu, with the log naming that flag.
        QTest::newRow("status exits 1, --list fails, -l finds it") << DetectionCase{
            {{"--status", {1, "Ubuntu\n", "", 0}},
             {"-l", {0, "Windows Subsystem for Linux Distributions:\nUbuntu\n", "", 0}}},
            true,
            {"Ubuntu found with flag -l", "[SUCCESS] Ubuntu detected using method 4"},
            {}};
        // Only docker-desktop exists anywhere: the quiet list exits 0 but matches nothing and logs
        // nothing. The expected calls give the full sequence of two lists, six lsb_release names,
        // --status, --list and -l, ending in the single error line.
        QTest::newRow("nothing anywhere") << DetectionCase{
            {{"-l -q", {0, "docker-desktop\n", "", 0}},
             {"--list", {0, "docker-desktop (Default)\n", "", 0}}},
            false,
            {"[ERROR] Ubuntu distribution not found with any method"},
            {"-l -q", "-l -v", "-d Ubuntu -- lsb_release -a", "-d Ubuntu-22.04 -- lsb_release -a",
             "-d Ubuntu-20.04 -- lsb_release -a", "-d ubuntu -- lsb_release -a",
             "-d ubuntu-22.04 -- lsb_release -a", "-d ubuntu-20.04 -- lsb_release -a", "--status",
             "--list", "-l"}};
    }

    // `found` starts as the opposite of the expected value, so a check that never wrote it fails
    // the compare. The recorded calls only need to begin with the expected ones.
    void methods_decide_in_turn() {
        QFETCH(DetectionCase, scenario);
        ReadinessWorld world;
        world.fakes.add_scripted("wsl", scenario.wsl_answers, no_answer);

        bool found = !scenario.found;
        world.run_in_background(
            [&] { found = kestrova::readiness::UbuntuDetection(world.gui().readiness()).check(); });

        QCOMPARE(found, scenario.found);
        QCOMPARE(world.messages(), scenario.messages);
        const auto calls = world.fakes.calls("wsl");
        QVERIFY(calls.size() >= scenario.calls.size());
        QCOMPARE(std::vector<std::string>(calls.begin(), calls.begin() + scenario.calls.size()),
                 scenario.calls);
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // Runs method 4 alone. As the test's name says, the --status answer times out even though it
    // names Ubuntu, so --list and -l are never tried and nothing is logged.
    void status_timing_out_skips_the_list_flags() {
        ReadinessWorld world;
        world.fakes.add_scripted("wsl", {{"--status", {0, "Ubuntu\n", "", 12}}}, no_answer);

        bool found = true;
        world.run_in_background([&] {
            found =
                kestrova::readiness::UbuntuDetection(world.gui().readiness()).status_and_flags();
        });

        QVERIFY(!found);
        QVERIFY(world.messages().empty());
        QCOMPARE(world.fakes.calls("wsl"), std::vector<std::string>{"--status"});
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // SystemRoot points at the fake directory with a trailing separator, and only System32\wsl.exe
    // exists there. wsl_program therefore resolves to it and check() runs it: one quiet-list call,
    // and method 1 succeeds. debug_installations still runs the plain "wsl", whose three calls are
    // recorded on that fake.
    void resolved_program_runs_detection_and_the_listing_keeps_the_plain_name() {
        ReadinessWorld world;
        // Only the System32 candidate exists: SystemRoot ends in a separator, so the candidate
        // is this one file inside the fake directory.
        EnvironmentOverride system_root("SystemRoot", world.fakes.directory_and_separator());
        const std::string system32_wsl = world.fakes.add_scripted(
            "System32\\wsl.exe", {{"-l -q", {0, "Ubuntu\n", "", 0}}}, no_answer);
        world.fakes.add_scripted("wsl", {}, {0, "plain\n", "", 0});

        std::string resolved;
        bool found = false;
        world.run_in_background([&] {
            resolved = kestrova::readiness::UbuntuDetection::wsl_program();
            found = kestrova::readiness::UbuntuDetection(world.gui().readiness()).check();
            kestrova::readiness::UbuntuDetection(world.gui().readiness()).debug_installations();
        });

        QCOMPARE(resolved, system32_wsl);
        QVERIFY(found);
        QCOMPARE(world.fakes.calls("System32\\wsl.exe"), std::vector<std::string>{"-l -q"});
        QCOMPARE(world.fakes.calls("wsl"),
                 (std::vector<std::string>{"--list --verbose", "--list", "-l -v"}));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // The first rule matches only when WSL_UTF8=1 is in the environment and answers in UTF-8; the
    // second answers in UTF-16LE. The logged name Ubuntu-22.04 appears only in the first answer,
    // so it proves that the variable was set. The explicit length keeps the embedded zero bytes.
    void wsl_is_asked_for_utf8_listings() {
        ReadinessWorld world;
        // Like wsl.exe: UTF-16 listings unless WSL_UTF8=1 is set.
        FakePrograms::Rule utf8;
        utf8.environment = {{"WSL_UTF8", "1"}};
        utf8.answer = {0, "Ubuntu-22.04\n", "", 0};
        FakePrograms::Rule utf16;
        utf16.answer = {0, std::string("U\0b\0u\0n\0t\0u\0\n\0", 14), "", 0};
        world.fakes.add_rules("wsl", {utf8, utf16});
        bool found = false;
        world.run_in_background(
            [&] { found = kestrova::readiness::UbuntuDetection(world.gui().readiness()).check(); });
        QVERIFY(found);
        QCOMPARE(world.messages().front(),
                 std::string("Ubuntu found in quiet list: ['Ubuntu-22.04']"));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }

    // The inbox wsl.exe of many Windows 10 installs writes UTF-16LE whatever WSL_UTF8 says.
    void an_older_wsl_that_ignores_wsl_utf8_is_read_as_utf16() {
        struct Case {
            const char* name;
            std::string listing;
        };
        // Given an explicit length of 28 so that the embedded zero bytes are kept. Both cases,
        // with and without the FF FE byte-order mark, must decode to the same name as UTF-8 output
        // would.
        const std::string name_in_utf16("U\0b\0u\0n\0t\0u\0-\0\x32\0\x32\0.\0\x30\0\x34\0\r\0\n\0",
                                        28);
        const std::vector<Case> cases = {
            {"without a byte-order mark", name_in_utf16},
            {"with a byte-order mark", std::string("\xff\xfe", 2) + name_in_utf16},
        };
        for (const Case& c : cases) {
            ReadinessWorld world;
            FakePrograms::Rule always_utf16;
            always_utf16.arguments = "-l -q";
            always_utf16.answer = {0, c.listing, "", 0};
            world.fakes.add_rules("wsl", {always_utf16});
            bool found = false;
            world.run_in_background([&] {
                found = kestrova::readiness::UbuntuDetection(world.gui().readiness()).check();
            });
            QVERIFY2(found, c.name);
            QCOMPARE(world.messages().front(),
                     std::string("Ubuntu found in quiet list: ['Ubuntu-22.04']"));
        }
    }

    // The three troubleshooting commands are numbered in order. Output is trimmed and CRLF becomes
    // LF, and an Error line appears only when standard error has text. Output that starts with a
    // byte-order mark but does not decode is reported as a single Exception line, with no heading
    // or return code for that command.
    void troubleshooting_listing_reports_each_command() {
        ReadinessWorld world;
        world.fakes.add_scripted(
            "wsl",
            {{"--list --verbose", {0, "  NAME      STATE\r\n  Ubuntu    Running\r\n", "", 0}},
             {"--list", {0, "\xff\xfe not text", "", 0}},
             {"-l -v", {1, "", "  no distributions  \n", 0}}},
            no_answer);

        world.run_in_background([&] {
            kestrova::readiness::UbuntuDetection(world.gui().readiness()).debug_installations();
        });

        QCOMPARE(world.messages(), (std::vector<std::string>{
                                       "WSL command 1 (wsl --list --verbose):",
                                       "  Return code: 0",
                                       "  Output: NAME      STATE\n  Ubuntu    Running",
                                       "  Exception: Output of 'wsl --list' is not valid text",
                                       "WSL command 3 (wsl -l -v):",
                                       "  Return code: 1",
                                       "  Output: ",
                                       "  Error: no distributions",
                                   }));
        QVERIFY(world.finish_and_list_ui_thread_commands().empty());
    }
};

}  // namespace kestrova::testing

// Runs UbuntuDetectionTest's slots in a Qt application. The moc include supplies the Q_OBJECT code
// for this .cpp-only class.
QTEST_MAIN(kestrova::testing::UbuntuDetectionTest)
#include "ubuntu_detection_test.moc"

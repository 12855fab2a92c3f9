#include "host/process_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/platform.h"
#include "tests/support/child_processes.h"
#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using process::ProcessError;
using testing::FakePrograms;
using Rule = FakePrograms::Rule;
using ::testing::HasSubstr;

// Catches the ProcessError that run throws. If run returns normally, the test is marked failed and
// the returned kind carries no meaning.
ProcessError::Kind failure_kind(const process::Command& command,
                                const process::RunOptions& options = {}) {
    try {
        process::run(command, options);
    } catch (const ProcessError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no failure from " << process::command_text(command);
    return ProcessError::Kind::not_found;
}

// A run that does not fail gives "(no failure)", which matches none of the expected texts, so the
// caller's check fails.
std::string failure_text(const process::Command& command, const process::RunOptions& options = {}) {
    try {
        process::run(command, options);
    } catch (const ProcessError& error) {
        return error.what();
    }
    return "(no failure)";
}

bool process_exists(long long pid) {
    return testing::process_is_running(pid);
}

// A fake that runs until it is ended (or for `seconds`), like "sleep".
void add_sleeper(FakePrograms& fakes, const std::string& name, double seconds = 0) {
    Rule rule;
    rule.answer.delay_seconds = seconds;
    // A zero length means the sleeper runs until killed; short_sleeper with 0.2 exits on its own
    // after a delay.
    rule.run_until_killed = seconds == 0;
    fakes.add_rules(name, {rule});
}

// Polls every 20 ms and gives false once the limit has passed without the condition holding.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProcessRunner, CapturesBothStreamsAndTakesAnyExitCodeAsAnAnswer) {
    FakePrograms fakes;
    fakes.add_scripted("speaker", {}, {3, "to out", "to err", 0});

    // Quotes, backslashes and blanks as the Windows command line rules treat them specially.
    const process::Command command = {"speaker",   "one two", "'three'", "say \"hi\"",
                                      "C:\\dir\\", "trail\\", "",        "a\\\"b",
                                      "tab\there", "%PATH%",  "^&|<>"};
    // Exit code 3 is no error: run returns the result instead of throwing.
    const auto result = process::run(command);

    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.standard_output, "to out");
    EXPECT_EQ(result.standard_error, "to err");
    // Each word reached the program as one argument, untouched by any shell.
    ASSERT_EQ(fakes.call_arguments("speaker").size(), 1u);
    EXPECT_EQ(fakes.call_arguments("speaker").front(),
              process::Command(command.begin() + 1, command.end()));
}

TEST(ProcessRunner, FeedsStandardInputAndOtherwiseGivesAnEmptyOne) {
    FakePrograms fakes;
    Rule echo;
    echo.echo_standard_input = true;
    fakes.add_rules("echo_input", {echo});
    process::RunOptions with_input;
    with_input.standard_input = "kestuser:secret\nsecond line";
    EXPECT_EQ(process::run({"echo_input"}, with_input).standard_output,
              "kestuser:secret\nsecond line");
    // Without input the child reads end-of-file at once instead of waiting for a terminal.
    process::RunOptions without_input;
    // The 10 s limit turns a child that waits for input into a timeout instead of a hang.
    without_input.time_limit = 10s;
    EXPECT_EQ(process::run({"echo_input"}, without_input).standard_output, "");
}

TEST(ProcessRunner, TurnsLineEndsIntoLineFeedsOnlyWhenAsked) {
    FakePrograms fakes;
    fakes.add_scripted("crlf", {}, {0, "a\r\nb\rc\n", "x\r\n", 0});

    const auto raw = process::run({"crlf"});
    EXPECT_EQ(raw.standard_output, "a\r\nb\rc\n");

    process::RunOptions universal;
    universal.universal_newlines = true;
    const auto turned = process::run({"crlf"}, universal);
    // Both CRLF and a lone CR become LF, in standard error as well as standard output.
    EXPECT_EQ(turned.standard_output, "a\nb\nc\n");
    EXPECT_EQ(turned.standard_error, "x\n");
}

TEST(ProcessRunner, DecodesStrictly) {
    FakePrograms fakes;
    fakes.add_scripted("valid", {}, {0, "gr\xc3\xbcn", "", 0});  // "grün" in UTF-8
    fakes.add_scripted("invalid_byte", {},
                       {0,
                        "ab\xff"
                        "cd",
                        "", 0});                                    // never valid in UTF-8
    fakes.add_scripted("cut_sequence", {}, {0, "ok", "x\xc3", 0});  // ends mid-character

    process::RunOptions utf8;
    utf8.encoding = process::TextEncoding::utf8;
    EXPECT_EQ(process::run({"valid"}, utf8).standard_output, "gr\xc3\xbcn");
    // A byte that is never valid and a sequence cut off at the end both fail as undecodable, and
    // the error message names the command.
    EXPECT_EQ(failure_kind({"invalid_byte"}, utf8), ProcessError::Kind::undecodable);
    EXPECT_EQ(failure_kind({"cut_sequence"}, utf8), ProcessError::Kind::undecodable);
    EXPECT_THAT(failure_text({"invalid_byte"}, utf8), HasSubstr("invalid_byte"));
}

// The system's code page is UTF-8 on Linux and an ANSI page (1252 on an English Windows) there.
// Every byte has a meaning in a single-byte ANSI page (Windows maps even 1252's five unassigned
// bytes to control characters), so only UTF-8 can be undecodable there.
TEST(ProcessRunner, DecodesTheSystemCodePageStrictly) {
    FakePrograms fakes;
    if constexpr (platform::is_windows) {
        fakes.add_scripted("ansi", {}, {0, "gr\xfcn \x80", "", 0});  // "grün €" in code page 1252
        EXPECT_EQ(process::run({"ansi"}).standard_output, "gr\xc3\xbcn \xe2\x82\xac");
    } else {
        fakes.add_scripted("valid", {}, {0, "gr\xc3\xbcn", "", 0});
        fakes.add_scripted("invalid_byte", {},
                           {0,
                            "ab\xff"
                            "cd",
                            "", 0});
        EXPECT_EQ(process::run({"valid"}).standard_output, "gr\xc3\xbcn");
        EXPECT_EQ(failure_kind({"invalid_byte"}), ProcessError::Kind::undecodable);
    }
}

// Older wsl.exe writes UTF-16LE whatever it is asked; anything else is read in the code page.
TEST(ProcessRunner, RecognisesUtf16LeByItsShape) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf16;
    };
    // Text whose every second byte is zero counts as UTF-16LE, with or without a byte-order mark.
    // An odd byte count, a mark followed by bytes that do not look like UTF-16, and empty input do
    // not.
    const std::vector<Case> cases = {
        {"Latin text", std::string("U\0b\0u\0n\0t\0u\0", 12), true},
        {"with a byte-order mark", std::string("\xff\xfeU\0b\0", 6), true},
        {"code-page text", "Ubuntu", false},
        {"an odd count", std::string("U\0b", 3), false},
        {"a mark before text that is not UTF-16", "\xff\xfe not text", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process::looks_like_utf16le(c.bytes), c.utf16) << c.name;
    }

    FakePrograms fakes;
    fakes.add_scripted("wide", {}, {0, std::string("\xff\xfeg\0r\0\xfc\0n\0", 10), "", 0});
    fakes.add_scripted("narrow", {}, {0, "plain", "", 0});
    process::RunOptions either;
    either.encoding = process::TextEncoding::utf16le_or_system_code_page;
    // The mark is dropped and the wide text comes back as UTF-8; the narrow output falls back to
    // the code page unchanged.
    EXPECT_EQ(process::run({"wide"}, either).standard_output, "gr\xc3\xbcn");
    EXPECT_EQ(process::run({"narrow"}, either).standard_output, "plain");
}

TEST(ProcessRunner, TimeLimitEndsTheChildAndNamesCommandAndSeconds) {
    FakePrograms fakes;
    Rule hang;
    // The child writes its process id here, so the test can check afterwards that the time limit
    // really ended it.
    hang.pid_file = fakes.directory() + "/pid";
    hang.run_until_killed = true;
    fakes.add_rules("hang", {hang});
    const std::string pid_file = hang.pid_file;

    const auto started = std::chrono::steady_clock::now();
    process::RunOptions options;
    options.time_limit = 250ms;
    std::string text;
    try {
        process::run({"hang", "--flag"}, options);
        FAIL() << "the time limit did not expire";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.kind(), ProcessError::Kind::timed_out);
        text = error.what();
    }
    // The limit appears in the message in seconds: 250 ms becomes 0.25.
    EXPECT_EQ(text, "Command 'hang --flag' timed out after 0.25 seconds");
    // Bounds the wait in case the limit never stopped the child.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // hang guard
    const long long pid = std::stoll(read_file(pid_file));
    EXPECT_FALSE(process_exists(pid)) << "the child outlived its time limit";
}

TEST(ProcessRunner, TellsNotFoundFromCannotStart) {
    FakePrograms fakes;
    // garbage is present but cannot be started; plain.txt exists without execute permission.
    fakes.add_unstartable("garbage");
    const std::string not_executable = fakes.directory() + "/plain.txt";
    std::ofstream(not_executable) << "just text\n";

    struct Case {
        process::Command command;
        ProcessError::Kind kind;
        std::string text;
    };
    // Missing programs, by name or by path, are not_found. Files that exist but cannot run are
    // cannot_start; on Linux their message carries the system error text for ENOEXEC or EACCES.
    const Case cases[] = {
        {{"kestrova-no-such-program"},
         ProcessError::Kind::not_found,
         "No such file or directory: 'kestrova-no-such-program'"},
        {{fakes.directory() + "/missing"}, ProcessError::Kind::not_found, "No such file"},
        {{"garbage"},
         ProcessError::Kind::cannot_start,
         platform::is_windows ? "Cannot start 'garbage'" : std::strerror(ENOEXEC)},
        {{not_executable},
         ProcessError::Kind::cannot_start,
         platform::is_windows ? "Cannot start" : std::strerror(EACCES)},
    };
    for (const auto& [command, kind, text] : cases) {
        SCOPED_TRACE(command.front());
        EXPECT_EQ(failure_kind(command), kind);
        EXPECT_THAT(failure_text(command), HasSubstr(text));
    }
}

TEST(ProcessRunner, ObserverSeesTheWholeArgumentList) {
    std::vector<process::Command> seen;
    process::set_start_observer([&](const process::Command& command) { seen.push_back(command); });
    FakePrograms fakes;
    fakes.add_scripted("quiet", {}, {});
    process::run({"quiet", "a", "b c"});
    // Cleared before the assertions, because the observer refers to seen, which ends with this
    // test. An ASSERT failure after this line therefore cannot leave the observer set for later
    // tests.
    process::set_start_observer(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), (process::Command{"quiet", "a", "b c"}));
}

TEST(DetachedProcess, ReportsEndAndTerminatesWithoutWaitingForOutputReaders) {
    FakePrograms fakes;
    // Far more output than a pipe holds: it ends only if its output really goes nowhere.
    Rule chatty_rule;
    chatty_rule.answer.standard_output = std::string(1000, 'x');
    // 1000 bytes written 5000 times is 5,000,000 bytes. The child can end only if nothing has to
    // read its output.
    chatty_rule.output_repeat = 5000;
    fakes.add_rules("chatty", {chatty_rule});
    auto chatty = process::start_detached({"chatty"});
    ASSERT_TRUE(chatty);
    EXPECT_TRUE(wait_for([&] { return chatty->has_ended(); }, 20s));

    add_sleeper(fakes, "sleeper");
    auto sleeper = process::start_detached({"sleeper", "30"});
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->has_ended());
    sleeper->terminate();
    // terminate ends the child before returning, so the ended test is true at once.
    EXPECT_TRUE(sleeper->has_ended());
    EXPECT_FALSE(process_exists(sleeper->process_id()));
    sleeper->terminate();  // already ended: no effect, no failure
    EXPECT_TRUE(sleeper->has_ended());

    // A detached start that fails gives a null handle instead of throwing.
    EXPECT_EQ(process::start_detached({"kestrova-no-such-program"}), nullptr);
    fakes.add_unstartable("garbage");
    EXPECT_EQ(process::start_detached({"garbage"}), nullptr);
}

TEST(DetachedProcess, EndedTestAnswersAtOnceWhileTwoThreadsTerminate) {
    FakePrograms fakes;
    const std::string ready = fakes.directory() + "/ready";
    // Ignores the polite stop signal, so terminate has to sit out its grace period (Windows has
    // none: a console program is ended at once there).
    Rule stubborn;
    stubborn.ignore_terminate = true;
    stubborn.create_file = ready;
    stubborn.run_until_killed = true;
    fakes.add_rules("stubborn", {stubborn});
    auto handle = process::start_detached({"stubborn"});
    ASSERT_TRUE(handle);
    // Waits for the marker file so the child is running before either terminate begins.
    ASSERT_TRUE(wait_for([&] { return std::ifstream(ready).good(); }, 10s));

    std::atomic<int> terminators_done{0};
    auto terminate = [&] {
        handle->terminate();
        ++terminators_done;
    };
    std::thread first(terminate);
    std::thread second(terminate);
    auto longest = std::chrono::steady_clock::duration::zero();
    int running_answers = 0;
    // Polls the ended test every 10 ms while both terminates are in progress, keeping its slowest
    // answer and counting the answers that said still running.
    while (terminators_done < 2) {
        const auto asked = std::chrono::steady_clock::now();
        const bool ended = handle->has_ended();
        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        running_answers += ended ? 0 : 1;
        std::this_thread::sleep_for(10ms);
    }
    first.join();
    second.join();

    EXPECT_TRUE(handle->has_ended());
    EXPECT_FALSE(process_exists(handle->process_id()));
    if constexpr (!platform::is_windows) {
        EXPECT_GT(running_answers, 0) << "the ended test never ran while terminate was under way";
    }
    EXPECT_LT(longest, 1s) << "an ended test waited for the terminate's grace period";
}

TEST(DetachedProcess, StartedOnAThreadWithAnEventLoop) {
    int argc = 1;
    char name[] = "host_process_runner_tests";
    char* argv[] = {name, nullptr};
    // The QThread below gets its event loop under this application object.
    QCoreApplication application(argc, argv);
    FakePrograms fakes;
    add_sleeper(fakes, "long_sleeper");
    add_sleeper(fakes, "short_sleeper", 0.2);
    QThread loop_thread;
    loop_thread.start();
    QObject on_loop_thread;
    on_loop_thread.moveToThread(&loop_thread);
    std::shared_ptr<process::DetachedProcess> long_one;
    std::shared_ptr<process::DetachedProcess> short_one;
    // The blocking queued call runs the starts on loop_thread and returns only after both handles
    // are assigned.
    QMetaObject::invokeMethod(
        &on_loop_thread,
        [&] {
            long_one = process::start_detached({"long_sleeper"});
            short_one = process::start_detached({"short_sleeper"});
        },
        Qt::BlockingQueuedConnection);

    ASSERT_TRUE(long_one && short_one);
    // The loop keeps running meanwhile; the handles alone follow their children.
    EXPECT_TRUE(wait_for([&] { return short_one->has_ended(); }, 20s));
    EXPECT_FALSE(long_one->has_ended());
    long_one->terminate();
    EXPECT_TRUE(long_one->has_ended());
    // The loop thread is stopped and joined before the QThread object goes out of scope.
    loop_thread.quit();
    loop_thread.wait();
}

TEST(DetachedProcess, DroppingTheHandleLeavesTheChildRunning) {
    FakePrograms fakes;
    add_sleeper(fakes, "sleeper");
    long long pid = 0;
    {
        auto handle = process::start_detached({"sleeper"});
        ASSERT_TRUE(handle);
        pid = handle->process_id();
    }
    // The handle is gone but the child must still run, so the test ends it itself to leave no
    // process behind.
    EXPECT_TRUE(process_exists(pid));
    testing::kill_process(pid);
}

// The child ends with the program (tests/agent/agent_restart_test kills one), but not with the
// thread that asked for it: Linux sends the parent-death signal when the forking thread ends.
TEST(DetachedProcess, OutlivesTheShortLivedThreadThatStartedIt) {
    FakePrograms fakes;
    add_sleeper(fakes, "sleeper");
    std::shared_ptr<process::DetachedProcess> handle;
    // The starting thread ends right away. The 1 s pause gives any signal tied to that thread's
    // end time to reach the child.
    std::thread([&] { handle = process::start_detached({"sleeper"}); }).join();
    ASSERT_TRUE(handle);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(handle->has_ended());
    handle->terminate();
}

}  // namespace
}  // namespace kestrova

#include "host/process_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using process::ProcessError;
using testing::FakePrograms;
using ::testing::HasSubstr;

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

std::string failure_text(const process::Command& command, const process::RunOptions& options = {}) {
    try {
        process::run(command, options);
    } catch (const ProcessError& error) {
        return error.what();
    }
    return "(no failure)";
}

bool process_exists(long long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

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
    fakes.add("speaker", "printf 'to out'; printf 'to err' >&2; exit 3");

    const auto result = process::run({"speaker", "one two", "'three'"});

    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.standard_output, "to out");
    EXPECT_EQ(result.standard_error, "to err");
    // Each word reached the program as one argument, untouched by any shell.
    EXPECT_THAT(fakes.calls("speaker"), ::testing::ElementsAre("one two 'three'"));
}

TEST(ProcessRunner, FeedsStandardInputAndOtherwiseGivesAnEmptyOne) {
    process::RunOptions with_input;
    with_input.standard_input = "kestuser:secret\nsecond line";
    EXPECT_EQ(process::run({"cat"}, with_input).standard_output, "kestuser:secret\nsecond line");
    // Without input the child reads end-of-file at once instead of waiting for a terminal.
    process::RunOptions without_input;
    without_input.time_limit = 10s;
    EXPECT_EQ(process::run({"cat"}, without_input).standard_output, "");
}

TEST(ProcessRunner, TurnsLineEndsIntoLineFeedsOnlyWhenAsked) {
    FakePrograms fakes;
    fakes.add("crlf", R"(printf 'a\r\nb\rc\n'; printf 'x\r\n' >&2)");

    const auto raw = process::run({"crlf"});
    EXPECT_EQ(raw.standard_output, "a\r\nb\rc\n");

    process::RunOptions universal;
    universal.universal_newlines = true;
    const auto turned = process::run({"crlf"}, universal);
    EXPECT_EQ(turned.standard_output, "a\nb\nc\n");
    EXPECT_EQ(turned.standard_error, "x\n");
}

TEST(ProcessRunner, DecodesStrictly) {
    FakePrograms fakes;
    fakes.add("valid", R"(printf 'gr\303\274n')");                     // "grün" in UTF-8
    fakes.add("invalid_byte", R"(printf 'ab\377cd')");                 // never valid in UTF-8
    fakes.add("cut_sequence", R"(printf 'ok' ; printf 'x\303' >&2)");  // ends mid-character

    for (const auto encoding :
         {process::TextEncoding::system_code_page, process::TextEncoding::utf8}) {
        process::RunOptions options;
        options.encoding = encoding;
        EXPECT_EQ(process::run({"valid"}, options).standard_output, "gr\xc3\xbcn");
        EXPECT_EQ(failure_kind({"invalid_byte"}, options), ProcessError::Kind::undecodable);
        EXPECT_EQ(failure_kind({"cut_sequence"}, options), ProcessError::Kind::undecodable);
    }
    EXPECT_THAT(failure_text({"invalid_byte"}), HasSubstr("invalid_byte"));
}

TEST(ProcessRunner, TimeLimitEndsTheChildAndNamesCommandAndSeconds) {
    FakePrograms fakes;
    const std::string pid_file = fakes.directory() + "/pid";
    fakes.add("hang", "echo $$ > '" + pid_file + "'\nexec sleep 30");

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
    EXPECT_EQ(text, "Command 'hang --flag' timed out after 0.25 seconds");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // hang guard
    const long long pid = std::stoll(read_file(pid_file));
    EXPECT_FALSE(process_exists(pid)) << "the child outlived its time limit";
}

TEST(ProcessRunner, TellsNotFoundFromCannotStart) {
    FakePrograms fakes;
    fakes.add_unstartable("garbage");
    const std::string not_executable = fakes.directory() + "/plain.txt";
    std::ofstream(not_executable) << "just text\n";

    struct Case {
        process::Command command;
        ProcessError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {{"kestrova-no-such-program"},
         ProcessError::Kind::not_found,
         "No such file or directory: 'kestrova-no-such-program'"},
        {{fakes.directory() + "/missing"}, ProcessError::Kind::not_found, "No such file"},
        {{"garbage"}, ProcessError::Kind::cannot_start, std::strerror(ENOEXEC)},
        {{not_executable}, ProcessError::Kind::cannot_start, std::strerror(EACCES)},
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
    process::run({"true", "a", "b c"});
    process::set_start_observer(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), (process::Command{"true", "a", "b c"}));
}

TEST(DetachedProcess, ReportsEndAndTerminatesWithoutWaitingForOutputReaders) {
    // Far more output than a pipe holds: it ends only if its output really goes nowhere.
    auto chatty = process::start_detached({"head", "-c", "5000000", "/dev/zero"});
    ASSERT_TRUE(chatty);
    EXPECT_TRUE(wait_for([&] { return chatty->has_ended(); }, 20s));

    auto sleeper = process::start_detached({"sleep", "30"});
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->has_ended());
    sleeper->terminate();
    EXPECT_TRUE(sleeper->has_ended());
    EXPECT_FALSE(process_exists(sleeper->process_id()));
    sleeper->terminate();  // already ended: no effect, no failure
    EXPECT_TRUE(sleeper->has_ended());

    EXPECT_EQ(process::start_detached({"kestrova-no-such-program"}), nullptr);
    FakePrograms fakes;
    fakes.add_unstartable("garbage");
    EXPECT_EQ(process::start_detached({"garbage"}), nullptr);
}

TEST(DetachedProcess, EndedTestAnswersAtOnceWhileTwoThreadsTerminate) {
    FakePrograms fakes;
    const std::string ready = fakes.directory() + "/ready";
    // Ignores the polite stop signal, so terminate has to sit out its grace period.
    fakes.add("stubborn", "trap '' TERM\ntouch '" + ready + "'\nwhile :; do sleep 0.1; done");
    auto handle = process::start_detached({"stubborn"});
    ASSERT_TRUE(handle);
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
    EXPECT_GT(running_answers, 0) << "the ended test never ran while terminate was under way";
    EXPECT_LT(longest, 1s) << "an ended test waited for the terminate's grace period";
}

TEST(DetachedProcess, StartedOnAThreadWithAnEventLoop) {
    int argc = 1;
    char name[] = "host_process_runner_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QThread loop_thread;
    loop_thread.start();
    QObject on_loop_thread;
    on_loop_thread.moveToThread(&loop_thread);
    std::shared_ptr<process::DetachedProcess> long_one;
    std::shared_ptr<process::DetachedProcess> short_one;
    QMetaObject::invokeMethod(
        &on_loop_thread,
        [&] {
            long_one = process::start_detached({"sleep", "30"});
            short_one = process::start_detached({"sleep", "0.2"});
        },
        Qt::BlockingQueuedConnection);

    ASSERT_TRUE(long_one && short_one);
    // The loop keeps running meanwhile; the handles alone follow their children.
    EXPECT_TRUE(wait_for([&] { return short_one->has_ended(); }, 20s));
    EXPECT_FALSE(long_one->has_ended());
    long_one->terminate();
    EXPECT_TRUE(long_one->has_ended());
    loop_thread.quit();
    loop_thread.wait();
}

TEST(DetachedProcess, DroppingTheHandleLeavesTheChildRunning) {
    long long pid = 0;
    {
        auto handle = process::start_detached({"sleep", "30"});
        ASSERT_TRUE(handle);
        pid = handle->process_id();
    }
    EXPECT_TRUE(process_exists(pid));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The child ends with the program (tests/agent/agent_restart_test kills one), but not with the
// thread that asked for it: Linux sends the parent-death signal when the forking thread ends.
TEST(DetachedProcess, OutlivesTheShortLivedThreadThatStartedIt) {
    std::shared_ptr<process::DetachedProcess> handle;
    std::thread([&] { handle = process::start_detached({"sleep", "30"}); }).join();
    ASSERT_TRUE(handle);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(handle->has_ended());
    handle->terminate();
}

}  // namespace
}  // namespace kestrova

// The platform helper and the Windows-only paths of the toolkit, as Windows code under Wine and
// as Linux code here: the same tests, each stating what its platform must do.
#include "host/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/process_runner.h"
#include "host/session_image.h"
#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::FakePrograms;

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(std::filesystem::u8path(path))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(Platform, DockerfileOnDiskHasThePlatformsLineEndingsOnce) {
    const std::string text = read_bytes(host::ensure_dockerfiles() / "Dockerfile");
    ASSERT_TRUE(text.starts_with("FROM ubuntu:22.04"));
    EXPECT_EQ(text.find("\r\r"), std::string::npos) << "line endings doubled on the way to disk";
    const auto lines = std::count(text.begin(), text.end(), '\n');
    const auto carriage_returns = std::count(text.begin(), text.end(), '\r');
    EXPECT_EQ(lines, 13);
    EXPECT_EQ(carriage_returns, platform::is_windows ? 13 : 0);
}

TEST(Platform, ProgramsInFoldersWithBlanksAreFoundAndStarted) {
    FakePrograms fakes;
    const std::string program =
        fakes.add_scripted("folder with blanks\\tool", {}, {0, "answered", "", 0});
    if constexpr (platform::is_windows) {
        // Found on the search path through a folder whose name holds blanks.
        const std::string folder = std::filesystem::u8path(program).parent_path().string();
        testing::EnvironmentOverride path("PATH", folder);
        EXPECT_EQ(process::run({"tool", "an argument"}).standard_output, "answered");
    }
    EXPECT_EQ(process::run({program, "an argument"}).standard_output, "answered");
    EXPECT_THAT(fakes.calls("folder with blanks\\tool"), ::testing::Each("an argument"));
}

TEST(Platform, ConsoleCodePageIsDecodedStrictly) {
    if constexpr (platform::is_windows) {
        // The OEM page of an English or Western European Windows (437 or 850): 0x81 is "ü".
        EXPECT_EQ(platform::decode_console_code_page("f\x81r"), "f\xc3\xbcr");
    } else {
        EXPECT_EQ(platform::decode_console_code_page("f\xc3\xbcr"), "f\xc3\xbcr");
        EXPECT_EQ(platform::decode_console_code_page("f\xc3"), std::nullopt);
    }
    EXPECT_EQ(platform::decode_console_code_page(""), "");
}

// Docker Desktop is started through %ComSpec% /c with the quoted path, in a console window of
// its own; elsewhere the program is started directly. Either way nothing waits for it.
TEST(Platform, StartInNewConsoleUsesTheCommandShellOnWindows) {
    FakePrograms fakes;
    const std::string started_marker = fakes.directory() + "/started";
    FakePrograms::Rule record;
    record.create_file = started_marker;
    record.report_console_to = fakes.directory() + "/console.txt";
    record.answer.delay_seconds = 2;  // the start must not wait for this
    const std::string desktop = fakes.add_rules("Docker\\Docker Desktop.exe", {record});

    if constexpr (platform::is_windows) {
        const std::string shell = fakes.add_rules("my shell\\cmd.exe", {record});
        testing::EnvironmentOverride comspec("ComSpec", shell);
        const auto before = std::chrono::steady_clock::now();
        process::start_in_new_console(desktop);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
        ASSERT_TRUE(wait_for_file(started_marker, 20s));
        const auto lines = fakes.command_lines("my shell\\cmd.exe");
        ASSERT_EQ(lines.size(), 1u);
        // cmd strips the outer pair of quotes from a /c line that starts with one.
        EXPECT_TRUE(lines.front().ends_with(" /c \"\"" + desktop + "\"\"")) << lines.front();
        EXPECT_TRUE(wait_for_file(fakes.directory() + "/console.txt", 5s));
        EXPECT_EQ(read_bytes(fakes.directory() + "/console.txt"), "window=yes input=console\n");
    } else {
        const auto before = std::chrono::steady_clock::now();
        process::start_in_new_console(desktop);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
        ASSERT_TRUE(wait_for_file(started_marker, 20s));
        EXPECT_EQ(fakes.calls("Docker\\Docker Desktop.exe"), std::vector<std::string>{""});
    }
    EXPECT_THROW(process::start_in_new_console(fakes.directory() + "/missing.exe"),
                 process::ProcessError);
}

}  // namespace
}  // namespace kestrova

/*
 * Tests switching start at login on and off: on Linux as an autostart desktop entry under
 * XDG_CONFIG_HOME or HOME/.config, whose Exec line quotes and escapes the program path and adds
 * --hidden; on Windows as a Run value written into a QSettings store beside other programs'
 * values. The Linux tests point HOME and XDG_CONFIG_HOME at a temporary directory through
 * EnvironmentOverride, so the entry is built, written and removed there.
 */
#include "host/start_at_login.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/fake_programs.h"

namespace {

using kestrova::testing::EnvironmentOverride;
using kestrova::testing::TemporaryDirectory;
namespace host = kestrova::host;

// Reads the whole file through its stream buffer into one string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// rfind at position 0 tests for an Exec= prefix; with no such line the empty result never equals
// an expected line.
std::string exec_line(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) == 0) {
            return line;
        }
    }
    return "";
}

// The Exec line quotes the path and escapes what a desktop reads as special, then the hidden flag.
TEST(AutostartEntry, ExecLineQuotesThePathAndAddsTheHiddenFlag) {
    // Expected texts are raw strings: $, " and ` gain a backslash inside the quotes and that
    // backslash is itself doubled, a backslash in the path becomes four, and % becomes %%.
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/usr/bin/kestrova-agent", R"(Exec="/usr/bin/kestrova-agent" --hidden)"},
        {"/opt/My Agent/kestrova-agent", R"(Exec="/opt/My Agent/kestrova-agent" --hidden)"},
        {"/home/a$b/x\"y`z", R"(Exec="/home/a\\$b/x\\"y\\`z" --hidden)"},
        {"/home/a\\b/100%/agent", R"(Exec="/home/a\\\\b/100%%/agent" --hidden)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exec_line(host::autostart_entry_text(c.path)), c.exec) << c.path;
    }
    // A newline would end the Exec line and begin another key, so the builder throws instead of
    // returning text.
    EXPECT_THROW(host::autostart_entry_text("/tmp/a\nExec=/bin/evil"), std::invalid_argument);
}

TEST(AutostartEntry, FollowsXdgConfigHomeOrFallsBackToHome) {
    TemporaryDirectory home;
    EnvironmentOverride home_override("HOME", home.path());
    {
        EnvironmentOverride config("XDG_CONFIG_HOME", home.path() + "/xdg");
        EXPECT_EQ(host::autostart_entry_path(),
                  home.path() + "/xdg/autostart/kestrova-agent.desktop");
    }
    // Unset, empty and relative values are all ignored, falling back to HOME/.config.
    for (const std::optional<std::string>& unusable :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/config")}) {
        EnvironmentOverride config("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(host::autostart_entry_path(),
                  home.path() + "/.config/autostart/kestrova-agent.desktop");
    }
}

TEST(AutostartEntry, IsWrittenAndRemovedInTheUsersAutostartFolder) {
    TemporaryDirectory home;
    EnvironmentOverride home_override("HOME", home.path());
    EnvironmentOverride config("XDG_CONFIG_HOME", home.path() + "/config");
    const std::string entry = home.path() + "/config/autostart/kestrova-agent.desktop";
    // With no entry written yet, the switch reads as off.
    EXPECT_FALSE(host::start_at_login_enabled());

    host::set_start_at_login(true, "/opt/kestrova/kestrova-agent");
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(host::start_at_login_enabled());
    const std::string text = read_file(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_EQ(exec_line(text), R"(Exec="/opt/kestrova/kestrova-agent" --hidden)");

    host::set_start_at_login(false, "/opt/kestrova/kestrova-agent");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(host::start_at_login_enabled());
    // Switching off what is already off is no failure.
    EXPECT_NO_THROW(host::set_start_at_login(false, "/opt/kestrova/kestrova-agent"));
}

TEST(AutostartEntry, AFolderThatCannotBeMadeIsReported) {
    TemporaryDirectory home;
    // A regular file stands where the config folder must be, so the autostart folder cannot be
    // created beneath it.
    std::ofstream(home.path() + "/file") << "not a folder";
    EnvironmentOverride config("XDG_CONFIG_HOME", home.path() + "/file");
    EXPECT_THROW(host::set_start_at_login(true, "/usr/bin/kestrova-agent"), std::runtime_error);
}

// The Run value as the registry would keep it, here in a file of the same shape; other programs'
// values stay.
TEST(RunValue, IsWrittenAndRemovedBesideOtherPrograms) {
    TemporaryDirectory folder;
    QSettings run_key(QString::fromStdString(folder.path() + "/run.ini"), QSettings::IniFormat);
    // Another program's value is set first to show that writing and removing touch only this
    // program's key.
    run_key.setValue("Other Program", "\"C:\\Other\\other.exe\"");
    EXPECT_FALSE(host::has_run_value(run_key));

    const std::string program = R"(C:\Program Files\Kestrova Compute Agent\kestrova-agent.exe)";
    host::write_run_value(run_key, program);
    QSettings reread(QString::fromStdString(folder.path() + "/run.ini"), QSettings::IniFormat);
    EXPECT_TRUE(host::has_run_value(reread));
    EXPECT_EQ(reread.value("Kestrova Compute Agent").toString().toStdString(),
              "\"" + program + "\" --hidden");

    host::remove_run_value(run_key);
    // sync() makes the second object reload the file after the removal made through the first.
    reread.sync();
    EXPECT_FALSE(host::has_run_value(reread));
    EXPECT_EQ(reread.value("Other Program").toString().toStdString(), "\"C:\\Other\\other.exe\"");
}

}  // namespace

// Where the program writes its files: beside a program that is not installed, in the user's cache
// directory for one that a package put under /usr (whose /usr/bin/docker is the Docker client).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <string>

#include "host/platform.h"

namespace kestrova::platform {
namespace {

class Variables {
  public:
    Variables(std::optional<std::string> cache, std::optional<std::string> home)
        : cache_(save("XDG_CACHE_HOME")), home_(save("HOME")) {
        set("XDG_CACHE_HOME", cache);
        set("HOME", home);
    }
    ~Variables() {
        set("XDG_CACHE_HOME", cache_);
        set("HOME", home_);
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

  private:
    static std::optional<std::string> save(const char* name) { return environment_variable(name); }
    // Qt's calls, which exist on every system the tests build for.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            qputenv(name, QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name);
        }
    }
    std::optional<std::string> cache_;
    std::optional<std::string> home_;
};

TEST(ProgramDataDirectory, BesideTheProgramUnlessInstalledUnderUsr) {
    {
        Variables variables("/home/owner/.cache-x", "/home/owner");
        EXPECT_EQ(program_data_directory("/work/agent/build"), "/work/agent/build");
        EXPECT_EQ(program_data_directory("/usrlocal/bin"), "/usrlocal/bin");
        EXPECT_EQ(program_data_directory("/usr/bin"), "/home/owner/.cache-x/kestrova-agent");
        EXPECT_EQ(program_data_directory("/usr/local/bin"), "/home/owner/.cache-x/kestrova-agent");
    }
    {
        // A relative XDG_CACHE_HOME is not a cache directory: the default under HOME applies.
        Variables variables("relative/cache", "/home/owner");
        EXPECT_EQ(program_data_directory("/usr/bin"), "/home/owner/.cache/kestrova-agent");
    }
    {
        Variables variables(std::nullopt, "/root");
        EXPECT_EQ(program_data_directory("/usr/bin"), "/root/.cache/kestrova-agent");
    }
}

}  // namespace
}  // namespace kestrova::platform

#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::testing {

// Small stand-ins for outside programs in a temporary directory that is put first on PATH (or
// made the whole PATH) for as long as the object lives. Each fake is a copy of one compiled
// program (tests/support/fake_program_main.cpp), on Linux and on Windows alike, whose behaviour
// is written beside it; on Windows a name without an extension gets ".exe". A name may hold
// backslashes: on Windows they make subdirectories, elsewhere they are part of the file name,
// so the same test reaches "%SystemRoot%\System32\wsl.exe" on both.
class FakePrograms {
  public:
    enum class PathMode { prepend, replace };

    explicit FakePrograms(PathMode mode = PathMode::prepend);
    ~FakePrograms();
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    const std::string& directory() const { return directory_; }
    // The directory with the platform's separator after it: as SystemRoot or LocalAppData, a
    // Windows path joined to it names a file in this directory (directly, elsewhere, where the
    // backslashes are part of the file's name).
    std::string directory_and_separator() const;

    struct Answer {
        int exit_code = 0;
        std::string standard_output;  // bytes, written as they are
        std::string standard_error;
        double delay_seconds = 0;
    };

    // One way of answering. The first rule whose conditions all hold answers; a call that no
    // rule takes exits 0 with no output.
    struct Rule {
        std::optional<std::string> arguments;  // the arguments joined by single blanks; unset: any
        std::vector<std::pair<std::string, std::string>> environment;  // variables that must equal
        std::string when_file_exists;                                  // this file must exist
        int from_match = 1;  // this rule answers from its n-th match on
        Answer answer;
        std::string create_file;  // created (empty) before answering
        std::string pid_file;     // the fake's process id written here before answering
        // A line "window=yes|no input=console|other" appended here: whether the fake had a
        // console window of its own and read its input from a console.
        std::string report_console_to;
        bool echo_standard_input = false;  // copies its standard input to its output first
        int output_repeat = 1;             // the standard output written this many times
        bool run_until_killed = false;
        bool ignore_terminate = false;  // Linux: ignores SIGTERM (Windows consoles never see one)
    };
    std::string add_rules(const std::string& name, const std::vector<Rule>& rules);

    // A fake that answers by its arguments: the entry whose key equals the arguments joined by
    // single blanks answers; `fallback` answers everything else.
    std::string add_scripted(const std::string& name, const std::map<std::string, Answer>& answers,
                             const Answer& fallback);

#ifndef _WIN32
    // An executable `name` whose body is the given POSIX shell text. The body may use "$CALLS",
    // the file that calls() reads (one line per call).
    std::string add(const std::string& name, const std::string& shell_body);
#endif

    // An executable file that the system refuses to start (not a valid program).
    std::string add_unstartable(const std::string& name);

    // The calls recorded for `name`, each as its arguments joined by single blanks, in order.
    std::vector<std::string> calls(const std::string& name) const;
    // The same calls with each argument exactly as the program received it.
    std::vector<std::vector<std::string>> call_arguments(const std::string& name) const;

    // Windows: each call's whole command line as the program received it (before its runtime
    // split it into arguments). Empty elsewhere.
    std::vector<std::string> command_lines(const std::string& name) const;

    // The file that `name` is (or would be) in this directory.
    std::string path_of(const std::string& name) const;

  private:
    std::string directory_;
    std::optional<std::string> saved_path_;
};

// A temporary directory removed with everything in it when the object goes.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets an environment variable (or removes it) for as long as the object lives.
class EnvironmentOverride {
  public:
    EnvironmentOverride(const char* name, const std::optional<std::string>& value);
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Sets or removes an environment variable of this process, on every platform.
void set_environment(const char* name, const std::optional<std::string>& value);

}  // namespace kestrova::testing

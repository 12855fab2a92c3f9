#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrova::testing {

// Small stand-ins for outside programs, written as shell scripts into a temporary directory that
// is put first on PATH (or made the whole PATH) for as long as the object lives.
class FakePrograms {
  public:
    enum class PathMode { prepend, replace };

    explicit FakePrograms(PathMode mode = PathMode::prepend);
    ~FakePrograms();
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    const std::string& directory() const { return directory_; }

    // An executable `name` whose body is the given POSIX shell text. The body may use "$CALLS",
    // a file that every fake appends its arguments to (one line per call).
    std::string add(const std::string& name, const std::string& shell_body);

    struct Answer {
        int exit_code = 0;
        std::string standard_output;
        std::string standard_error;
        double delay_seconds = 0;
    };
    // A fake that answers by its arguments: the first entry whose key equals the arguments
    // joined by single blanks wins; `fallback` answers everything else. Every call is recorded.
    std::string add_scripted(const std::string& name, const std::map<std::string, Answer>& answers,
                             const Answer& fallback);

    // An executable file that the system refuses to start (not a valid program).
    std::string add_unstartable(const std::string& name);

    // The calls recorded for `name`, each as its arguments joined by single blanks, in order.
    std::vector<std::string> calls(const std::string& name) const;

  private:
    std::string directory_;
    std::string saved_path_;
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

}  // namespace kestrova::testing

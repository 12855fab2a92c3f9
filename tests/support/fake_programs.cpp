#include "tests/support/fake_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrova::testing {
namespace {

std::string make_temporary_directory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    return pattern;
}

// Single-quotes text for the shell.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char ch : text) {
        if (ch == '\'') {
            result += "'\\''";
        } else {
            result += ch;
        }
    }
    return result + "'";
}

std::string answer_text(const FakePrograms::Answer& answer) {
    std::ostringstream body;
    if (answer.delay_seconds > 0) {
        body << "  /bin/sleep " << answer.delay_seconds << "\n";
    }
    body << "  printf '%s' " << quoted(answer.standard_output) << "\n";
    body << "  printf '%s' " << quoted(answer.standard_error) << " >&2\n";
    body << "  exit " << answer.exit_code << "\n";
    return body.str();
}

}  // namespace

FakePrograms::FakePrograms(PathMode mode) : directory_(make_temporary_directory()) {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    const std::string new_path =
        mode == PathMode::replace ? directory_ : directory_ + ":" + saved_path_;
    setenv("PATH", new_path.c_str(), 1);
}

FakePrograms::~FakePrograms() {
    setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string FakePrograms::add(const std::string& name, const std::string& shell_body) {
    const std::string file = directory_ + "/" + name;
    {
        std::ofstream out(file, std::ios::trunc);
        out << "#!/bin/sh\n"
            << "CALLS=" << quoted(directory_ + "/" + name + ".calls") << "\n"
            << "printf '%s\\n' \"$*\" >> \"$CALLS\"\n"
            << shell_body << "\n";
    }
    ::chmod(file.c_str(), 0755);
    return file;
}

std::string FakePrograms::add_scripted(const std::string& name,
                                       const std::map<std::string, Answer>& answers,
                                       const Answer& fallback) {
    std::ostringstream body;
    body << "case \"$*\" in\n";
    for (const auto& [arguments, answer] : answers) {
        body << quoted(arguments) << ")\n" << answer_text(answer) << "  ;;\n";
    }
    body << "*)\n" << answer_text(fallback) << "  ;;\nesac\n";
    return add(name, body.str());
}

std::string FakePrograms::add_unstartable(const std::string& name) {
    const std::string file = directory_ + "/" + name;
    {
        std::ofstream out(file, std::ios::trunc | std::ios::binary);
        out << std::string(
            "\x7f"
            "ELF-not-really",
            14);
    }
    ::chmod(file.c_str(), 0755);
    return file;
}

std::vector<std::string> FakePrograms::calls(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(directory_ + "/" + name + ".calls");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TemporaryDirectory::TemporaryDirectory() : path_(make_temporary_directory()) {}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kestrova::testing

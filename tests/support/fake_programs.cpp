/*
 * Builds fake programs in a fresh temporary directory and points PATH at it while the object
 * lives. On destruction it restores the saved PATH and removes the directory. add_rules copies the
 * compiled fake under the requested name and writes its rules as JSON in a ".fake" file beside it,
 * with output bytes hex-encoded. add_scripted turns an argument table into such rules. calls,
 * call_arguments and command_lines read back the record files the fake appends to.
 * TemporaryDirectory and EnvironmentOverride apply the same set-then-undo pattern to a directory
 * and to one variable.
 */
#include "tests/support/fake_programs.h"

#include <QByteArray>
#include <QtGlobal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "host/platform.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char path_list_separator = ';';
#else
constexpr char path_list_separator = ':';
#endif

std::string make_temporary_directory() {
    // Tries up to 100 random hex names. create_directory returns false for a name that already
    // exists, so the directory returned is one this call created.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "kestrova-test-" << std::hex << random();
        const fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            return candidate.string();
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

// The compiled fake, built beside the tests. Under Wine the build tree's Linux path is reached
// through drive Z:.
std::string fake_program_file() {
    std::string path = KESTROVA_FAKE_PROGRAM;
#ifdef _WIN32
    if (path.starts_with('/')) {
        path = "Z:" + path;
    }
#endif
    return path;
}

std::string hex(const std::string& bytes) {
    // Each byte becomes two lowercase hex digits, high nibble first, so "\n" becomes "0a". The
    // fake decodes them back, so any bytes survive the JSON file.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0xf];
    }
    return text;
}

nlohmann::json rule_json(const FakePrograms::Rule& rule) {
    nlohmann::json json = {
        {"exit_code", rule.answer.exit_code},
        {"standard_output_hex", hex(rule.answer.standard_output)},
        {"standard_error_hex", hex(rule.answer.standard_error)},
        {"delay_seconds", rule.answer.delay_seconds},
        {"echo_standard_input", rule.echo_standard_input},
        {"output_repeat", rule.output_repeat},
        {"run_until_killed", rule.run_until_killed},
        {"ignore_terminate", rule.ignore_terminate},
    };
    // Conditions and files are written only when set, because the fake checks every key that is
    // present. A from_match of 1 or less is left out, since answering from the first match needs
    // no counter.
    if (rule.arguments) {
        json["arguments"] = *rule.arguments;
    }
    if (!rule.environment.empty()) {
        json["environment"] = nlohmann::json::object();
        for (const auto& [name, value] : rule.environment) {
            json["environment"][name] = value;
        }
    }
    if (!rule.when_file_exists.empty()) {
        json["when_file_exists"] = rule.when_file_exists;
    }
    if (rule.from_match > 1) {
        json["from_match"] = rule.from_match;
    }
    if (!rule.create_file.empty()) {
        json["create_file"] = rule.create_file;
    }
    if (!rule.pid_file.empty()) {
        json["pid_file"] = rule.pid_file;
    }
    if (!rule.report_console_to.empty()) {
        json["report_console_to"] = rule.report_console_to;
    }
    return json;
}

std::vector<std::string> read_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

void set_environment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        qputenv(name, QByteArray::fromStdString(*value));
    } else {
        qunsetenv(name);
    }
}

FakePrograms::FakePrograms(PathMode mode) : directory_(make_temporary_directory()) {
    // An unset PATH is kept as no value, so the destructor removes PATH again instead of setting
    // it empty.
    if (qEnvironmentVariableIsSet("PATH")) {
        saved_path_ = qgetenv("PATH").toStdString();
    }
    std::string new_path = directory_;
    // In replace mode, or when there was no PATH before, PATH holds only the fake directory, so no
    // real program can be found through it.
    if (mode == PathMode::prepend && saved_path_) {
        new_path += path_list_separator + *saved_path_;
    }
    set_environment("PATH", new_path);
}

FakePrograms::~FakePrograms() {
    set_environment("PATH", saved_path_);
    // Removal errors are ignored so that the destructor does not throw.
    std::error_code ignored;
    fs::remove_all(fs::u8path(directory_), ignored);
}

std::string FakePrograms::directory_and_separator() const {
    return directory_ + (platform::is_windows ? "\\" : "/");
}

std::string FakePrograms::path_of(const std::string& name) const {
#ifdef _WIN32
    // A name such as "System32\\wsl.exe" already has an extension and becomes a subdirectory path,
    // which add_rules creates before copying.
    const std::string file = fs::u8path(name).has_extension() ? name : name + ".exe";
    return directory_ + "\\" + file;
#else
    return directory_ + "/" + name;
#endif
}

std::string FakePrograms::add_rules(const std::string& name, const std::vector<Rule>& rules) {
    const std::string file = path_of(name);
    // An existing fake of the same name is overwritten and its rules replaced, while its earlier
    // .calls and .argv records stay.
    fs::create_directories(fs::u8path(file).parent_path());
    fs::copy_file(fs::u8path(fake_program_file()), fs::u8path(file),
                  fs::copy_options::overwrite_existing);
    nlohmann::json behaviour = {{"rules", nlohmann::json::array()}};
    for (const Rule& rule : rules) {
        behaviour["rules"].push_back(rule_json(rule));
    }
    std::ofstream(fs::u8path(file + ".fake"), std::ios::trunc | std::ios::binary)
        << behaviour.dump();
    return file;
}

std::string FakePrograms::add_scripted(const std::string& name,
                                       const std::map<std::string, Answer>& answers,
                                       const Answer& fallback) {
    std::vector<Rule> rules;
    // std::map visits keys in sorted order, but each key is an exact argument string, so at most
    // one entry can match a call. The fallback has no conditions and goes last, so it answers
    // everything else.
    for (const auto& [arguments, answer] : answers) {
        Rule rule;
        rule.arguments = arguments;
        rule.answer = answer;
        rules.push_back(rule);
    }
    Rule otherwise;
    otherwise.answer = fallback;
    rules.push_back(otherwise);
    return add_rules(name, rules);
}

#ifndef _WIN32
namespace {
// Single-quotes text for the shell.
std::string quoted(const std::string& text) {
    // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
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
}  // namespace

std::string FakePrograms::add(const std::string& name, const std::string& shell_body) {
    const std::string file = path_of(name);
    {
        std::ofstream out(file, std::ios::trunc);
        // The script appends "$*" (the arguments joined by blanks under the default IFS) to the
        // calls file before the body runs. That matches the form calls() reads.
        out << "#!/bin/sh\n"
            << "CALLS=" << quoted(file + ".calls") << "\n"
            << "printf '%s\\n' \"$*\" >> \"$CALLS\"\n"
            << shell_body << "\n";
    }
    // Execute permission lets a PATH lookup start the script.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return file;
}
#endif

std::string FakePrograms::add_unstartable(const std::string& name) {
    const std::string file = path_of(name);
    fs::create_directories(fs::u8path(file).parent_path());
    {
        std::ofstream out(fs::u8path(file), std::ios::trunc | std::ios::binary);
        out << (platform::is_windows ? "MZ-not-really"
                                     : "\x7f"
                                       "ELF-not-really");
    }
    // The file is made executable as well, so starting it fails because of its contents and not
    // its permissions.
    fs::permissions(fs::u8path(file), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    return file;
}

std::vector<std::string> FakePrograms::calls(const std::string& name) const {
    return read_lines(path_of(name) + ".calls");
}

// Only the Windows fake writes .cmdline, so elsewhere the missing file gives an empty list.
std::vector<std::string> FakePrograms::command_lines(const std::string& name) const {
    return read_lines(path_of(name) + ".cmdline");
}

std::vector<std::vector<std::string>> FakePrograms::call_arguments(const std::string& name) const {
    std::vector<std::vector<std::string>> result;
    for (const std::string& line : read_lines(path_of(name) + ".argv")) {
        // Each line is one JSON array written by the fake, and parse throws on a malformed line.
        result.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    return result;
}

TemporaryDirectory::TemporaryDirectory() : path_(make_temporary_directory()) {}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
}

EnvironmentOverride::EnvironmentOverride(const char* name, const std::optional<std::string>& value)
    : name_(name) {
    // The previous value is saved only when it is set, so a variable that was unset is removed
    // again by the destructor.
    if (qEnvironmentVariableIsSet(name)) {
        saved_ = qgetenv(name).toStdString();
    }
    set_environment(name, value);
}

EnvironmentOverride::~EnvironmentOverride() {
    set_environment(name_.c_str(), saved_);
}

}  // namespace kestrova::testing

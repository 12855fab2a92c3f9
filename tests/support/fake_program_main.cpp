// A stand-in for an outside program (wsl, docker, net, ssh, ...), the same on Linux and Windows.
// FakePrograms copies it under the program's name and writes its behaviour beside it, in
// "<program file>.fake" (JSON); every call is recorded in "<program file>.calls" (arguments joined
// by blanks, one line per call) and "<program file>.argv" (a JSON array per line, exact).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace {

using nlohmann::json;

#ifdef _WIN32
// Converts in two passes: the first call returns the size including the terminator, hence size - 1
// for the string. A size of 0 (failure) or 1 (empty text) gives an empty string.
std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
    if (size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    }
    return result;
}

std::string own_path() {
    // 32768 wide characters holds the longest path Windows allows. The returned length excludes
    // the terminator, so the resize trims the buffer to the path.
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return to_utf8(buffer.c_str());
}

std::string environment(const std::string& name) {
    // The name is widened so that _wgetenv finds non-ASCII names, and the value comes back
    // converted to UTF-8.
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), wide_size);
    const wchar_t* value = _wgetenv(wide.c_str());
    return value != nullptr ? to_utf8(value) : std::string();
}

long long own_process_id() {
    return GetCurrentProcessId();
}
#else
std::string own_path() {
    std::string buffer(PATH_MAX, '\0');
    // readlink writes no terminator, so its length trims the buffer. On failure the path is empty,
    // and the record files then become relative names such as ".calls".
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    buffer.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return buffer;
}

std::string environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : std::string();
}

long long own_process_id() {
    return getpid();
}
#endif

// Whether this process has a console window of its own and reads its input from a console.
std::string console_report() {
#ifdef _WIN32
    const bool window = GetConsoleWindow() != nullptr;
    const bool console_input = GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR;
    return std::string("window=") + (window ? "yes" : "no") +
           " input=" + (console_input ? "console" : "other");
#else
    return "window=no input=" + std::string(isatty(0) ? "console" : "other");
#endif
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    // Reads two hex digits per byte and drops a trailing odd digit, so "41420" gives "AB". stoi
    // throws on a pair that is not hex.
    for (size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

void append_line(const std::string& file, const std::string& line) {
    // Append mode gives each call its own line. Binary mode keeps the line ending a bare '\n' on
    // Windows too.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << line << '\n';
}

bool file_exists(const std::string& file) {
    return std::ifstream(file).good();
}

// How often this rule has matched before, kept in a counter file beside the program.
int count_match(const std::string& counter_file) {
    // A missing counter file leaves count at 0, so the first match writes and returns 1.
    int count = 0;
    {
        std::ifstream in(counter_file);
        in >> count;
    }
    std::ofstream(counter_file, std::ios::trunc) << ++count;
    return count;
}

bool matches(const json& rule, const std::string& joined, const std::string& program) {
    // Conditions are checked in order and the first one that fails rejects the rule. The
    // from_match counter comes last, so it counts only calls that passed every other condition.
    if (rule.contains("arguments") && rule["arguments"].get<std::string>() != joined) {
        return false;
    }
    if (rule.contains("environment")) {
        for (const auto& [name, value] : rule["environment"].items()) {
            if (environment(name) != value.get<std::string>()) {
                return false;
            }
        }
    }
    if (rule.contains("when_file_exists") &&
        !file_exists(rule["when_file_exists"].get<std::string>())) {
        return false;
    }
    if (rule.contains("from_match")) {
        // The counter is named by the rule's position, which run() sets. The third rule of wsl.exe
        // counts in "wsl.exe.match2", so each rule counts separately.
        const std::string counter = program + ".match" + rule["index"].dump();
        // With from_match 3, the first two matching calls get counts 1 and 2 and fall through to
        // later rules. The third call and every later one is answered by this rule.
        return count_match(counter) >= rule["from_match"].get<int>();
    }
    return true;
}

void write_bytes(FILE* stream, const std::string& bytes) {
    // Flushing after each write makes the output visible at once, before any delay or endless wait
    // that follows.
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

int answer(const json& rule) {
    // Steps run in a fixed order: the files (console report, pid file, created file), then the
    // delay, echoed input, standard output, standard error, and finally the endless wait or the
    // exit code.
    if (rule.value("ignore_terminate", false)) {
#ifndef _WIN32
        // Only the POSIX branch ignores SIGTERM, so on Windows this flag has no effect.
        std::signal(SIGTERM, SIG_IGN);
#endif
    }
    if (rule.contains("report_console_to")) {
        append_line(rule["report_console_to"].get<std::string>(), console_report());
    }
    if (rule.contains("pid_file")) {
        // The pid is written before the delay, so a test can find and kill a fake that then sleeps
        // or runs until killed.
        std::ofstream(rule["pid_file"].get<std::string>(), std::ios::trunc) << own_process_id();
    }
    if (rule.contains("create_file")) {
        std::ofstream(rule["create_file"].get<std::string>(), std::ios::trunc).flush();
    }
    const double delay = rule.value("delay_seconds", 0.0);
    if (delay > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    if (rule.value("echo_standard_input", false)) {
        // Reads standard input to end of file, so the fake waits until the caller closes its
        // input.
        write_bytes(stdout, std::string(std::istreambuf_iterator<char>(std::cin), {}));
    }
    const std::string output = from_hex(rule.value("standard_output_hex", ""));
    // An output_repeat of 0 or less writes no standard output.
    for (int round = rule.value("output_repeat", 1); round > 0; --round) {
        write_bytes(stdout, output);
    }
    write_bytes(stderr, from_hex(rule.value("standard_error_hex", "")));
    if (rule.value("run_until_killed", false)) {
        // Never returns; the process ends only when it is killed from outside.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return rule.value("exit_code", 0);
}

int run(const std::vector<std::string>& arguments) {
    const std::string program = own_path();
    // Arguments are joined by single blanks, the same form that a rule's "arguments" is compared
    // with. ["a b"] and ["a", "b"] join alike, which is why the exact .argv record is kept too.
    std::string joined;
    for (const std::string& argument : arguments) {
        joined += (joined.empty() ? "" : " ") + argument;
    }
    // Calls are recorded before the behaviour file is read, so even a fake with no readable
    // behaviour shows up in calls().
    append_line(program + ".calls", joined);
    append_line(program + ".argv", json(arguments).dump());
#ifdef _WIN32
    // The command line as CreateProcess passed it, before any parsing into arguments.
    append_line(program + ".cmdline", to_utf8(GetCommandLineW()));
#endif

    std::ifstream behaviour_file(program + ".fake", std::ios::binary);
    // Parsing without exceptions turns a missing or broken file into a discarded value, and the
    // fake then exits 125.
    const json behaviour = json::parse(behaviour_file, nullptr, false);
    if (behaviour.is_discarded()) {
        std::fprintf(stderr, "fake program: no readable behaviour beside %s\n", program.c_str());
        return 125;
    }
    int index = 0;
    // Each rule is copied so its index can be added. The first rule that matches answers, and when
    // none does the fake exits 0 with no output.
    for (json rule : behaviour.value("rules", json::array())) {
        rule["index"] = index++;
        if (matches(rule, joined, program)) {
            return answer(rule);
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Bytes out as given: no text-mode "\n" to "\r\n" translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> arguments;
    for (int at = 1; at < argc; ++at) {
        arguments.push_back(to_utf8(argv[at]));
    }
    return run(arguments);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

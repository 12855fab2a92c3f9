#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class QProcess;

namespace kestrova::process {

using Command = std::vector<std::string>;

enum class TextEncoding {
    system_code_page,   // the system's default code page (UTF-8 on Linux, the ANSI page on Windows)
    console_code_page,  // what console programs such as net.exe write (the OEM page on Windows)
    utf8,
    // UTF-16LE when the bytes have its shape (what older wsl.exe writes whatever it is asked),
    // otherwise the system's default code page.
    utf16le_or_system_code_page,
};

// True when the bytes are UTF-16LE text of the Latin range: an even count, after an optional
// byte-order mark every second byte zero. Text in a code page never has that shape.
bool looks_like_utf16le(const std::string& bytes);

struct RunOptions {
    // Unset: wait as long as the child runs.
    std::optional<std::chrono::milliseconds> time_limit;
    // False: the child writes to this program's own standard output and error.
    bool capture_output = true;
    TextEncoding encoding = TextEncoding::system_code_page;
    // Turn "\r\n" and lone "\r" into "\n" in the captured texts.
    bool universal_newlines = false;
    // Text written to the child's standard input, which is then closed. Unset: empty input.
    std::optional<std::string> standard_input;
    // Variables set for the child on top of this program's own environment.
    std::vector<std::pair<std::string, std::string>> extra_environment;
    // Windows: the child gets a visible console window of its own and reads its input there, so
    // an installer's progress and prompts reach the owner. Output is then not captured, and
    // `standard_input` is not used. Other systems ignore it.
    bool own_console_window = false;
};

struct RunResult {
    int exit_code = 0;
    std::string standard_output;  // UTF-8
    std::string standard_error;   // UTF-8
};

// A command that could not be run to an answer. An exit code other than 0 is not one of these.
class ProcessError : public std::runtime_error {
  public:
    enum class Kind {
        not_found,     // no such program (on the search path)
        cannot_start,  // found, but the system refused to start it
        timed_out,     // the time limit expired; the child was ended
        undecodable,   // its output is not text in the expected encoding
    };
    ProcessError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Runs a command from its argument list (never through a shell) and waits for it.
// Throws ProcessError as described there.
RunResult run(const Command& command, const RunOptions& options = {});

// A child started without waiting, its output sent to the null device and its standard input
// this program's own. Dropping the handle leaves the child running until the program ends. Both
// operations may be called from any thread, also at the same time.
class DetachedProcess {
  public:
    ~DetachedProcess();
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;

    // Answers at once, never waits.
    bool has_ended();
    // Ends the child; no effect when it has already ended.
    void terminate();
    long long process_id() const { return pid_; }

  private:
    friend std::shared_ptr<DetachedProcess> start_detached(const Command& command);
    explicit DetachedProcess(std::unique_ptr<QProcess> process);
    struct State;
    std::unique_ptr<State> state_;
    long long pid_ = 0;
};

// Starts the command without waiting; empty when it cannot be started for any reason. The child
// ends with this program, also when the program is killed.
std::shared_ptr<DetachedProcess> start_detached(const Command& command);

// Starts a program through the system's command shell in a new console window, without waiting,
// its output sent to the null device. Systems without console windows start it directly, still
// without waiting. Throws ProcessError when it cannot be started.
void start_in_new_console(const std::string& program_path);

// The command's words joined by single blanks, for messages.
std::string command_text(const Command& command);

// Tests watch every command the program starts (its full argument list) through this hook.
using StartObserver = std::function<void(const Command& command)>;
void set_start_observer(StartObserver observer);

}  // namespace kestrova::process

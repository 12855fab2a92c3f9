#include "host/process_runner.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringDecoder>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace kestrova::process {
namespace {

std::mutex observer_mutex;
StartObserver start_observer;

void notify_start(const Command& command) {
    StartObserver observer;
    {
        std::lock_guard lock(observer_mutex);
        observer = start_observer;
    }
    if (observer) {
        observer(command);
    }
}

bool names_a_path(const std::string& program) {
    return program.find('/') != std::string::npos || program.find('\\') != std::string::npos;
}

// Resolves the program the way the system will, so that "not found" can be told apart from
// "found but not startable".
QString resolve_program(const Command& command) {
    if (command.empty() || command.front().empty()) {
        throw ProcessError(ProcessError::Kind::not_found, "No program given");
    }
    const std::string& program = command.front();
    if (names_a_path(program)) {
        if (!platform::path_exists(program)) {
            throw ProcessError(ProcessError::Kind::not_found,
                               "No such file or directory: '" + program + "'");
        }
        return QString::fromStdString(program);
    }
    const auto found = platform::find_executable(program);
    if (!found) {
        throw ProcessError(ProcessError::Kind::not_found,
                           "No such file or directory: '" + program + "'");
    }
    return QString::fromStdString(*found);
}

QStringList arguments_of(const Command& command) {
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i) {
        arguments << QString::fromStdString(command[i]);
    }
    return arguments;
}

std::optional<QString> decode_strictly(const QByteArray& bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::utf16le_or_system_code_page) {
        if (!looks_like_utf16le(bytes.toStdString())) {
            return decode_strictly(bytes, TextEncoding::system_code_page);
        }
        QStringDecoder decoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            return std::nullopt;
        }
        return text;
    }
    if (encoding == TextEncoding::console_code_page) {
        const auto text = platform::decode_console_code_page(bytes.toStdString());
        return text ? std::optional(QString::fromStdString(*text)) : std::nullopt;
    }
    // Stateless: a sequence cut off at the end of the output is an error too, not kept for later.
    QStringDecoder decoder(
        encoding == TextEncoding::utf8 ? QStringConverter::Utf8 : QStringConverter::System,
        QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::string decode(const QByteArray& bytes, TextEncoding encoding, bool universal_newlines,
                   const Command& command) {
    std::optional<QString> decoded = decode_strictly(bytes, encoding);
    if (!decoded) {
        throw ProcessError(ProcessError::Kind::undecodable,
                           "Output of '" + command_text(command) + "' is not valid text");
    }
    QString& text = *decoded;
    if (universal_newlines) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text.toStdString();
}

// A program started from a window has no console, and Qt starts its children with
// CREATE_NO_WINDOW and the parent's (absent) standard handles. This gives the child a new
// console window and lets it use that console's own input and output instead.
void give_own_console_window([[maybe_unused]] QProcess& process) {
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags = (arguments->flags & ~DWORD{CREATE_NO_WINDOW}) | CREATE_NEW_CONSOLE;
        arguments->startupInfo->dwFlags &= ~DWORD{STARTF_USESTDHANDLES};
        arguments->inheritHandles = false;
    });
#endif
}

std::string start_failure_text(const std::string& program, const QProcess& process) {
    return "Cannot start '" + program + "': " + process.errorString().toStdString();
}

void end_child(QProcess& process) {
    process.kill();
    process.waitForFinished(5000);
}

// "30" for whole seconds, "0.25" otherwise (no trailing zeros).
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    std::string text = std::to_string(count / 1000);
    if (const auto rest = count % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + (rest < 0 ? -rest : rest)).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text;
}

}  // namespace

bool looks_like_utf16le(const std::string& bytes) {
    const std::size_t start = bytes.rfind("\xff\xfe", 0) == 0 ? 2 : 0;
    if (bytes.size() <= start || (bytes.size() - start) % 2 != 0) {
        return false;
    }
    for (std::size_t index = start + 1; index < bytes.size(); index += 2) {
        if (bytes[index] != '\0') {
            return false;
        }
    }
    return true;
}

std::string command_text(const Command& command) {
    std::string text;
    for (const auto& word : command) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    return text;
}

void set_start_observer(StartObserver observer) {
    std::lock_guard lock(observer_mutex);
    start_observer = std::move(observer);
}

RunResult run(const Command& command, const RunOptions& options) {
    const QString program = resolve_program(command);
    notify_start(command);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments_of(command));
    const bool own_console = platform::is_windows && options.own_console_window;
    if (!options.capture_output || own_console) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    if (own_console) {
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        give_own_console_window(process);
    }
    if (!options.extra_environment.empty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : options.extra_environment) {
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        process.setProcessEnvironment(environment);
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        throw ProcessError(ProcessError::Kind::cannot_start,
                           start_failure_text(command.front(), process));
    }
    if (options.standard_input && !own_console) {
        process.write(options.standard_input->data(),
                      static_cast<qint64>(options.standard_input->size()));
    }
    if (!own_console) {
        process.closeWriteChannel();
    }

    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (options.time_limit) {
        deadline.setRemainingTime(options.time_limit->count());
    }
    // waitForFinished also drains the output pipes while it waits.
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            end_child(process);
            throw ProcessError(ProcessError::Kind::timed_out,
                               "Command '" + command_text(command) + "' timed out after " +
                                   seconds_text(*options.time_limit) + " seconds");
        }
        const qint64 remaining = deadline.remainingTime();
        const int slice =
            remaining < 0 ? 1000 : static_cast<int>(std::min<qint64>(remaining, 1000));
        process.waitForFinished(std::max(slice, 1));
    }

    RunResult result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (options.capture_output && !own_console) {
        result.standard_output = decode(process.readAllStandardOutput(), options.encoding,
                                        options.universal_newlines, command);
        result.standard_error = decode(process.readAllStandardError(), options.encoding,
                                       options.universal_newlines, command);
    }
    return result;
}

struct DetachedProcess::State {
    std::mutex mutex;
    std::unique_ptr<QProcess> process;
    bool ended = false;
};

DetachedProcess::DetachedProcess(std::unique_ptr<QProcess> process)
    : state_(std::make_unique<State>()) {
    pid_ = process->processId();
    state_->process = std::move(process);
}

DetachedProcess::~DetachedProcess() {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended && state_->process && state_->process->state() != QProcess::NotRunning) {
        // Dropping a handle does not end the child (it ends with the program); QProcess would
        // kill it on destruction, so the object is let go.
        (void)state_->process.release();
    }
}

bool DetachedProcess::has_ended() {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) {
        state_->ended =
            state_->process->waitForFinished(0) || state_->process->state() == QProcess::NotRunning;
    }
    return state_->ended;
}

// The lock is held only while a signal is sent, never during the grace period, so that an
// ended test on another thread still answers at once while a terminate is under way.
void DetachedProcess::terminate() {
    using namespace std::chrono_literals;
    const auto wait_until_ended = [this](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!has_ended()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };

    if (has_ended()) {
        return;
    }
    if constexpr (!platform::is_windows) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->ended) {
                state_->process->terminate();
            }
        }
        if (wait_until_ended(2000ms)) {
            return;
        }
    }
    // Windows console programs have no polite stop signal, so they are ended at once.
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->ended) {
            state_->process->kill();
        }
    }
    wait_until_ended(2000ms);
}

namespace {

// Detached children are started from one thread that lives as long as the program: Linux sends a
// child its parent-death signal when the thread that forked it ends, not only the process. The
// thread has no event loop, so nothing reaps the children behind their handles' backs.
class Spawner {
  public:
    static Spawner& instance() {
        static auto* spawner = new Spawner();  // never destroyed: its thread runs to the end
        return *spawner;
    }

    // Runs `task` on the spawner's thread and waits until it has returned.
    void run(std::function<void()> task) {
        auto job = std::make_shared<Job>();
        job->task = std::move(task);
        std::unique_lock lock(mutex_);
        queue_.push_back(job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return job->done; });
    }

  private:
    struct Job {
        std::function<void()> task;
        bool done = false;
    };

    Spawner() {
        std::thread([this] { serve(); }).detach();
    }

    [[noreturn]] void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty(); });
            const auto job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            job->task();
            lock.lock();
            job->done = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;
};

// The child ends when this program ends, however it ends.
void tie_to_this_program(QProcess& process) {
#ifdef __linux__
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);  // the program ended before the signal was in place
        }
    });
#else
    (void)process;
#endif
}

}  // namespace

std::shared_ptr<DetachedProcess> start_detached(const Command& command) {
    QString program;
    try {
        program = resolve_program(command);
    } catch (const ProcessError&) {
        return nullptr;
    }
    notify_start(command);

    std::unique_ptr<QProcess> started;
    try {
        Spawner::instance().run([&] {
            auto process = std::make_unique<QProcess>();
            process->setProgram(program);
            process->setArguments(arguments_of(command));
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            process->setInputChannelMode(QProcess::ForwardedInputChannel);
            tie_to_this_program(*process);
            process->start();
            if (process->waitForStarted(-1)) {
                platform::end_with_this_program(process->processId());
                started = std::move(process);
            }
        });
    } catch (const std::system_error&) {
        return nullptr;  // no thread to start it from
    }
    if (!started) {
        return nullptr;
    }
    return std::shared_ptr<DetachedProcess>(new DetachedProcess(std::move(started)));
}

void start_in_new_console(const std::string& program_path) {
    if (!platform::path_exists(program_path)) {
        throw ProcessError(ProcessError::Kind::not_found,
                           "No such file or directory: '" + program_path + "'");
    }
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef _WIN32
    // The shell gets the path in quotes since it holds blanks; the outer pair is the one the
    // shell strips from a /c command line that starts with a quote.
    const QString shell = qEnvironmentVariable("ComSpec", QStringLiteral("cmd.exe"));
    const QString quoted =
        QLatin1Char('"') + QString::fromStdString(program_path) + QLatin1Char('"');
    notify_start({shell.toStdString(), "/c", quoted.toStdString()});
    process.setProgram(shell);
    process.setNativeArguments(QStringLiteral("/c \"") + quoted + QLatin1Char('"'));
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        constexpr unsigned long create_new_console = 0x00000010;
        constexpr unsigned long create_no_window = 0x08000000;
        arguments->flags = (arguments->flags & ~create_no_window) | create_new_console;
    });
#else
    notify_start({program_path});
    process.setProgram(QString::fromStdString(program_path));
#endif
    if (!process.startDetached()) {
        throw ProcessError(ProcessError::Kind::cannot_start,
                           start_failure_text(program_path, process));
    }
}

}  // namespace kestrova::process

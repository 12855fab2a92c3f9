/*
 * Provides the harness shared by the readiness tests. A ReadinessWorld owns an AgentGUI that does
 * not check at start, records every program started on the UI thread, and offers waits that pump
 * the event loop until background work and pending log writes finish. Messages are read back from
 * the log widget with their time stamps stripped and multi-line messages rejoined. Free functions
 * script the usual wsl and docker fakes and search message lists by order, equality or prefix.
 */
#include "tests/readiness/readiness_world.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <algorithm>

#include "app/sized_views.h"
#include "host/process_runner.h"

namespace kestrova::testing {

// The command list and its mutex are shared pointers captured by value, so the process-wide start
// observer holds its own references to them.
ReadinessWorld::ReadinessWorld(platform::HostSystem host)
    : ui_thread_commands_(std::make_shared<std::vector<std::string>>()),
      ui_thread_mutex_(std::make_shared<std::mutex>()) {
    process::set_start_observer([commands = ui_thread_commands_,
                                 mutex = ui_thread_mutex_](const process::Command& command) {
        // Only starts on the main thread are recorded. Tests expect this list to be empty, showing
        // that no program ran on the UI thread.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            std::lock_guard lock(*mutex);
            commands->push_back(process::command_text(command));
        }
    });
    AgentGUIOptions options;
    // Start-up checks are off, so each test registers its fakes before any check runs.
    options.check_prerequisites_at_start = false;
    // Docker Desktop is started through cmd.exe on Windows, which under Wine takes about a
    // second to run it: the pause covers that, so the engine's first test follows the start.
    options.docker_start_pause = std::chrono::milliseconds(platform::is_windows ? 3000 : 50);
    options.readiness_host = host;
    // Opened addresses are stored under mutex_ because opened_addresses may read them from another
    // thread. Each one is also written to the log.
    options.open_address = [this](const std::string& address) {
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(address);
        }
        gui_->write_log("opened: " + address);
    };
    gui_ = std::make_unique<AgentGUI>(std::move(options));
}

ReadinessWorld::~ReadinessWorld() {
    // The GUI is destroyed before the observer is cleared, so starts made during teardown are
    // still observed.
    gui_.reset();
    process::set_start_observer(nullptr);
}

void ReadinessWorld::run_in_background(const std::function<void()>& body) {
    // This waits up to 120 seconds for the flag returned by start_background. Settling afterwards
    // lets log lines from the background work reach the widget.
    const auto finished = gui_->start_background(body);
    QVERIFY(QTest::qWaitFor([&] { return finished->is_set(); }, 120000));
    settle();
}

bool ReadinessWorld::wait_for_message(const std::string& message, int timeout_ms) {
    const bool found = QTest::qWaitFor([&] { return contains(messages(), message); }, timeout_ms);
    settle();
    return found;
}

void ReadinessWorld::settle() {
    (void)QTest::qWaitFor([&] { return gui_->log().pending() == 0; }, 10000);
    QTest::qWait(20);
    QCoreApplication::processEvents();
}

std::vector<std::string> ReadinessWorld::messages() {
    // Matches a leading stamp of two-digit hours, minutes and seconds in brackets followed by a
    // space. Only lines that start this way begin a new message.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<std::string> result;
    const QStringList lines = kestrova::testing::control<kestrova::TextView>(*gui_, "log_text")
                                  ->toPlainText()
                                  .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto match = stamp.match(line);
        if (match.hasMatch()) {
            result.push_back(line.mid(match.capturedLength()).toStdString());
        } else if (!result.empty()) {
            // A message that holds line feeds goes on in the lines below its stamp.
            result.back() += "\n" + line.toStdString();
        }
    }
    // Every message ends in a line feed, so the last one picked up the final empty line.
    if (!result.empty() && result.back().ends_with('\n')) {
        result.back().pop_back();
    }
    return result;
}

int ReadinessWorld::count_of(const std::string& message) {
    const auto all = messages();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
}

std::vector<std::string> ReadinessWorld::opened_addresses() {
    std::lock_guard lock(mutex_);
    return opened_;
}

// After this call gui_ is null, so the world's GUI methods can no longer be used. The returned
// list is a copy taken under the observer's mutex.
std::vector<std::string> ReadinessWorld::finish_and_list_ui_thread_commands() {
    gui_.reset();
    process::set_start_observer(nullptr);
    std::lock_guard lock(*ui_thread_mutex_);
    return *ui_thread_commands_;
}

void add_wsl_with_ubuntu(FakePrograms& fakes) {
    // Any other wsl call exits 1 with no output.
    fakes.add_scripted("wsl",
                       {{"--list --verbose",
                         {0,
                          "  NAME            STATE           VERSION\n"
                          "* Ubuntu-22.04    Running         2\n",
                          "", 0}},
                        {"-l -q", {0, "Ubuntu-22.04\n", "", 0}}},
                       {1, "", "", 0});
}

void add_running_docker(FakePrograms& fakes) {
    // Any other docker call, such as info or ps, exits 0 with no output.
    fakes.add_scripted("docker",
                       {{"--version", {0, docker_version_line + "\n", "", 0}},
                        {"version",
                         {0,
                          "Client:\n Version: 27.3.1\n\nServer: Docker Desktop\n"
                          " Engine:\n  Version: 27.3.1\n",
                          "", 0}}},
                       {0, "", "", 0});
}

// Each expected item is searched for only after the previous match, so repeated items need
// separate occurrences. For example, actual {A, B, A} matches {A, A} but not {B, B}, and an empty
// expected list always matches.
bool in_order(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
              std::string* why) {
    auto position = actual.begin();
    for (const std::string& item : expected) {
        position = std::find(position, actual.end(), item);
        if (position == actual.end()) {
            if (why != nullptr) {
                *why = "not found in order: " + item;
            }
            return false;
        }
        ++position;
    }
    return true;
}

std::string as_found_on_search_path(std::string path) {
    // Elsewhere the path is returned unchanged.
    if (platform::is_windows) {
        std::replace(path.begin(), path.end(), '\\', '/');
    }
    return path;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

bool any_starts_with(const std::vector<std::string>& items, const std::string& prefix) {
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& item) { return item.starts_with(prefix); });
}

}  // namespace kestrova::testing

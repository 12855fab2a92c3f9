#pragma once

#include <QTest>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_gui.h"
#include "readiness/windows_readiness.h"
#include "tests/support/fake_programs.h"
#include "tests/support/window_controls.h"

namespace kestrova::testing {

// One readiness scenario: fake Windows programs as the whole search path, no SystemRoot or
// LocalAppData (so no Windows path exists), and a controller whose start-up check is off.
// Every command started is watched so that a test can prove none ran on the UI thread.
class ReadinessWorld {
  public:
    // The Windows flow unless a test asks for another host's.
    explicit ReadinessWorld(platform::HostSystem host = platform::HostSystem::windows);
    ~ReadinessWorld();

    FakePrograms fakes{FakePrograms::PathMode::replace};
    AgentGUI& gui() { return *gui_; }

    // Runs `body` on a background thread of the controller and waits for it (UI loop running).
    void run_in_background(const std::function<void()>& body);

    // Waits, with the UI loop running, until a log message equals `message`; false on timeout.
    bool wait_for_message(const std::string& message, int timeout_ms = 30000);
    // Lets the log drain and the posts due now run.
    void settle();
    // The messages shown in the log so far, without their timestamps.
    std::vector<std::string> messages();
    int count_of(const std::string& message);

    // Addresses the wizard opened; each opening is also logged as "opened: {address}" so that
    // tests see where it happened among the wizard's lines.
    std::vector<std::string> opened_addresses();

    // Ends the controller (waiting for its threads) and answers whether any command ran on
    // the UI thread; lists them for the failure message.
    std::vector<std::string> finish_and_list_ui_thread_commands();

  private:
    EnvironmentOverride system_root_{"SystemRoot", std::nullopt};
    EnvironmentOverride local_app_data_{"LocalAppData", std::nullopt};
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::shared_ptr<std::vector<std::string>> ui_thread_commands_;
    std::shared_ptr<std::mutex> ui_thread_mutex_;
    std::unique_ptr<AgentGUI> gui_;
};

// WSL with Ubuntu-22.04 installed, as the checks see it.
void add_wsl_with_ubuntu(FakePrograms& fakes);
// A Docker client whose engine answers "version" with a Server section.
void add_running_docker(FakePrograms& fakes);
inline const std::string docker_version_line = "Docker version 27.3.1, build ce12230";

// True when `expected` occurs in `actual` in this order, other items allowed in between.
// On failure `why` names the first expected item that was not found.
bool in_order(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
              std::string* why = nullptr);

bool contains(const std::vector<std::string>& items, const std::string& item);

// A fake's path as the search-path lookup reports it (Qt gives "/" on Windows too).
std::string as_found_on_search_path(std::string path);
bool any_starts_with(const std::vector<std::string>& items, const std::string& prefix);

}  // namespace kestrova::testing

// Readable failure messages for the texts and lists these tests compare.
template <>
inline char* QTest::toString(const std::string& text) {
    return QTest::toString(QString::fromStdString(text));
}

template <>
inline char* QTest::toString(const std::vector<std::string>& items) {
    QStringList quoted;
    for (const std::string& item : items) {
        quoted << QLatin1Char('"') + QString::fromStdString(item) + QLatin1Char('"');
    }
    return QTest::toString(
        QString(QLatin1Char('[') + quoted.join(QStringLiteral(",\n ")) + QLatin1Char(']')));
}

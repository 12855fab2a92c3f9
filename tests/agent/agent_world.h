#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/agent_gui.h"
#include "host/session_network.h"
#include "tests/support/dev_backend.h"
#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"
#include "tests/support/window_controls.h"

namespace kestrova::testing {

// Everything an agent test runs against: a development backend with a signed-up owner, the real
// controller pointed at it, and optionally a relay sshd with the ssh wrapper first on PATH.
class AgentWorld {
  public:
    struct Options {
        bool with_relay = true;
        // Replace PATH by the fakes' directory alone (no docker, no ssh) instead of prepending.
        bool bare_path = false;
        // Changes to the controller's options before it is built.
        std::function<void(AgentGUIOptions&)> adjust;
    };

    AgentWorld();
    explicit AgentWorld(Options options);
    ~AgentWorld();

    DevBackend backend;
    TemporaryDirectory data_folder;  // holds the controller's session ledger and settings
    std::string ledger_path;
    std::string settings_path;
    // This world's own session network and rules, taken away again when it goes.
    host::NetworkPlan network_plan;
    std::unique_ptr<RelaySshd> relay;
    FakePrograms fakes;
    std::unique_ptr<AgentGUI> gui;
    std::string email = "owner@kestrova.test";
    std::string password = "owner-password";
    nlohmann::json host_id;

    // The owner's deliberate choice in the settings, for worlds whose docker is a stand-in that
    // cannot put the session network's rules in place.
    void switch_isolation_off();

    // Signs in through the window; true when the signed-in controls came alive.
    bool sign_in();
    // Clicks the button and waits for the flow it started (not the agent loop) to finish.
    void press(QWidget* button);
    // Books a session whose relay is this world's relay, forwarding `relay_port`.
    std::string book_session(int relay_port,
                             const nlohmann::json& extra = nlohmann::json::object());

    // Signs in, starts the agent and books a session through `relay_port`; the session's id once
    // the log says it is ready, or "" (with the log printed) when it is not within 10 minutes.
    std::string serve_booked_session(int relay_port);

    // The log as the window shows it, one entry per line.
    QStringList log_lines() const;
    bool log_has(const QString& text) const;
    int log_count(const QString& text) const;
    // Waits (running the UI loop) until the log shows `text`; false after `limit`.
    bool wait_for_log(const QString& text, std::chrono::milliseconds limit);

    // Saves the window as it is now to the build's screenshot folder, as `name`.png, and names
    // the file in the test log.
    void screenshot(const QString& name) const;

    // The controller's options for this world (backend, ledger, no start-up check).
    AgentGUIOptions controller_options() const;

    // Containers named after sessions this world booked are removed when it goes.
    void remember_container(const std::string& session_id);

  private:
    std::vector<std::string> containers_;
};

// Where the agent tests keep their screenshots: `name`.png in the build's screenshot folder.
QString screenshot_path(const QString& name);

// Counts running processes whose command line holds `needle`.
int processes_matching(const std::string& needle);

}  // namespace kestrova::testing

#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/agent_gui_options.h"
#include "app/window_controls.h"
#include "backend/kept_sign_in.h"
#include "core/agent_log.h"
#include "core/background_threads.h"

class QPushButton;
class QSettings;
class QWidget;

namespace kestrova {

class FirstPaintGate;
class TrayPresence;
class UiPoster;
namespace agent {
class AgentRuntime;
struct OwnerLimits;
}  // namespace agent
namespace backend {
class Account;
class GpuRegistration;
}  // namespace backend
namespace host {
class EngineWait;
}  // namespace host
namespace readiness {
class ReadinessService;
enum class StatusLabel;
}  // namespace readiness

// The main window: it builds the controls, connects them to the services (account, GPU
// registration, readiness, agent runtime, log), shows dialogs and drains the log. All blocking
// work happens in the services, off the UI thread.
class AgentGUI {
  public:
    AgentGUI();
    explicit AgentGUI(AgentGUIOptions options);
    ~AgentGUI();
    AgentGUI(const AgentGUI&) = delete;
    AgentGUI& operator=(const AgentGUI&) = delete;

    // Hidden: started at login, the window stays in the tray, or minimised where there is none.
    enum class Start { shown, hidden };
    // Runs the UI loop until the main window is closed (or Quit is chosen in the tray).
    void run(Start start = Start::shown);
    // Another start of the program asked for the window: it is shown again (also when minimised),
    // raised and activated, and the log says why.
    void bring_to_front();
    // Shows the window again (also when minimised or hidden in the tray), raised and activated.
    void show_window();

    QWidget* window() const { return root_.get(); }
    backend::Account& account() { return *account_; }
    backend::GpuRegistration& registration() { return *registration_; }
    readiness::ReadinessService& readiness() { return *readiness_; }
    agent::AgentRuntime& runtime() { return *runtime_; }
    AgentLog& log() { return log_; }
    const AgentGUIOptions& options() const { return options_; }

    // Writes a message to the log from any thread.
    void write_log(const std::string& message) { log_.write(message); }
    // One drain pass now (up to 20 lines into the log view); the timer's passes go on as well.
    void drain_log_now();
    // Hands a change to the UI thread from any thread; it runs after `delay_ms`, in posting order
    // among changes due together.
    void post(std::function<void()> change, int delay_ms = 0);
    // Starts a thread that never keeps the program alive; see BackgroundThreads.
    std::shared_ptr<StopSignal> start_background(std::function<void()> body);
    // Tests: called at the start of the drain's insertion step; a throw there is a failed pass.
    void set_before_log_insert(std::function<void()> hook) { before_log_insert_ = std::move(hook); }

  private:
    void connect_controls();
    void connect_services();
    void connect_button(QPushButton* button, void (AgentGUI::*handler)());

    // Button handlers.
    void login();
    void logout();
    void detect_gpu();
    void register_gpu();
    void start_agent();
    void stop_agent();
    void refresh_prerequisites();
    void run_setup_wizard();
    void clear_log();
    void open_settings();
    void toggle_rentals_paused();

    // What the services report.
    void show_status(readiness::StatusLabel label, const QString& name, bool available);
    void show_verdict(bool ready);
    void show_setup_button();
    void enable_post_login();
    void update_gpu_buttons();
    void show_sessions(const QList<QStringList>& rows);
    void show_agent_stopped();
    void show_sign_in_expired();
    void finish_logout();
    void set_progress(const char* text);
    void show_settings_dialog(const agent::OwnerLimits& current);

    void consume_logs();
    // The tray icon, where the desktop has a tray (agent_gui_unattended.cpp).
    void set_up_tray();
    void refresh_tray();
    void apply_start_at_login(bool enabled);
    // Staying signed in and serving again after a restart (agent_gui_kept_sign_in.cpp).
    void set_up_kept_sign_in();
    void use_kept_sign_in(backend::KeptSignIn::Found found,
                          const backend::KeptSignIn::Credentials& credentials,
                          const QString& reason);
    void sign_in_with_kept();
    // True when the failed sign-in was one with the kept sign-in, which is tried again later.
    bool kept_sign_in_failed(const QString& reason);
    void settle_kept_sign_in();
    void resume_serving();
    void forget_kept_sign_in();

    AgentGUIOptions options_;
    AgentLog log_;
    BackgroundThreads background_;
    std::unique_ptr<QWidget> root_;
    std::unique_ptr<backend::Account> account_;
    std::unique_ptr<backend::GpuRegistration> registration_;
    std::unique_ptr<readiness::ReadinessService> readiness_;
    std::unique_ptr<agent::AgentRuntime> runtime_;
    std::unique_ptr<QSettings> settings_;  // UI thread only
    std::function<void()> before_log_insert_;
    UiPoster* poster_ = nullptr;
    FirstPaintGate* first_paint_ = nullptr;
    TrayPresence* tray_ = nullptr;  // none without a tray
    std::unique_ptr<backend::KeptSignIn> kept_sign_in_;
    std::unique_ptr<host::EngineWait> engine_wait_;
    // The sign-in under way, until it answers: kept once it succeeds when the owner asked.
    struct PendingSignIn {
        backend::KeptSignIn::Credentials credentials;
        bool keep = false;
        bool from_store = false;
    };
    std::optional<PendingSignIn> pending_sign_in_;
    std::optional<backend::KeptSignIn::Credentials> kept_credentials_;  // until it signed in
    int kept_sign_in_tries_ = 0;
    bool resume_after_sign_in_ = false;

    WindowControls controls_;  // UI thread only, owned by the window
};

}  // namespace kestrova

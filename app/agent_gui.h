#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/agent_gui_options.h"
#include "app/background_threads.h"
#include "app/console_print.h"
#include "app/log_queue.h"
#include "app/stop_signal.h"
#include "app/text_variable.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace kestrova {

class FirstPaintGate;
class TextView;
class UiPoster;
class WindowStyle;
namespace agent {
class SessionSupervisor;
}

// The program's one object: it owns the window, the shared state and every flow. Its operations
// live in the folder of their subsystem; its fields are open to them and to tests.
class AgentGUI {
  public:
    AgentGUI();
    explicit AgentGUI(AgentGUIOptions options);
    ~AgentGUI();
    AgentGUI(const AgentGUI&) = delete;
    AgentGUI& operator=(const AgentGUI&) = delete;

    // Runs the UI loop until the main window is closed.
    void run();

    // Hands a change to the UI thread from any thread; it runs after `delay_ms`, in posting order
    // among changes due together. The caller does not wait.
    void post(std::function<void()> change, int delay_ms = 0);

    // ---- Fields, in the order the constructor sets them ----
    std::unique_ptr<QWidget> root;
    std::string api_base;
    std::string token;          // guarded by registry_lock
    std::string refresh_token;  // held while signed in, never sent
    nlohmann::json host_id;     // guarded by registry_lock; null when absent
    LogQueue log_queue;
    std::atomic<bool> is_agent_running{false};
    std::atomic<bool> prereq_ok{false};
    std::mutex registry_lock;
    std::shared_ptr<StopSignal> agent_stop_evt;  // empty until the first Start

    // ---- Controls (UI thread only) ----
    QWidget* main_frame = nullptr;
    QLabel* title_label = nullptr;
    QGroupBox* status_frame = nullptr;
    QGridLayout* status_grid = nullptr;
    QLabel* wsl_status = nullptr;
    QLabel* ubuntu_status = nullptr;
    QLabel* docker_status = nullptr;
    QPushButton* refresh_prereq_button = nullptr;
    QPushButton* setup_button = nullptr;  // created by the first check that finds something missing
    QGroupBox* login_frame = nullptr;
    TextVariable email_var;
    QLineEdit* email_entry = nullptr;
    TextVariable password_var;
    QLineEdit* password_entry = nullptr;
    QPushButton* login_button = nullptr;
    QPushButton* logout_button = nullptr;
    QWidget* content_frame = nullptr;
    QGroupBox* gpu_frame = nullptr;
    TextView* gpu_info_text = nullptr;
    QWidget* gpu_actions_frame = nullptr;
    QPushButton* detect_gpu_button = nullptr;
    QPushButton* register_gpu_button = nullptr;
    QGroupBox* session_frame = nullptr;
    QTreeWidget* session_tree = nullptr;
    QWidget* session_actions_frame = nullptr;
    QPushButton* start_agent_button = nullptr;
    QPushButton* stop_agent_button = nullptr;
    QGroupBox* log_frame = nullptr;
    TextView* log_text = nullptr;
    QWidget* log_controls_frame = nullptr;
    QPushButton* clear_log_button = nullptr;
    TextVariable progress_var;
    QLabel* progress_label = nullptr;

    // ---- Log pipeline ----
    void _setup_logging();
    void _consume_logs();
    void _clear_logs();
    void _log(const std::string& message);
    void log_to_gui(const std::string& message);
    template <typename... Values>
    void gui_print(const Values&... values) {
        console::print(values...);
    }

    // ---- Window ----
    void _create_widgets();
    void _update_status(QLabel* label, const std::string& name, bool status);
    void _enable_login();
    void _enable_post_login();

    // ---- Sign-in, host profile, sign-out ----
    void _login();
    void _get_host_info();
    void _load_gpu_info();
    void _logout();

    // ---- GPU detection and registration ----
    void _detect_gpu();
    void _register_gpu();

    // ---- Agent loop and session list ----
    void _start_agent();
    void _stop_agent();
    void _agent_loop(std::shared_ptr<StopSignal> stop_signal);
    void _update_session_tree(const nlohmann::json& sessions);
    void _check_ended_sessions();

    // ---- Session provisioning and teardown ----
    // `stop`: the signal of the loop that provisions; once set, the backend hears nothing.
    void _process_new_session(const nlohmann::json& session,
                              const std::shared_ptr<StopSignal>& stop = nullptr);
    int _get_free_port();
    void _mark_session_started(const std::string& session_id, const std::string& password);
    void _start_metrics_thread(const std::string& session_id);
    void metrics_loop(const std::string& session_id, std::shared_ptr<StopSignal> stop_signal);
    void _cleanup_session(const std::string& session_id);

    // ---- Ubuntu detection ----
    bool _check_ubuntu();
    bool _check_ubuntu_quiet_list();
    bool _check_ubuntu_verbose_list();
    bool _check_ubuntu_command();
    bool _check_ubuntu_specific();
    std::string _wsl_cmd();
    void _debug_wsl_installations();

    // ---- Prerequisite check ----
    void _check_prerequisites();
    void check_in_thread();
    bool _check_wsl();
    bool _check_docker();
    std::string _docker_cmd();
    bool _check_docker_installed();
    bool _start_docker_desktop();
    void _refresh_prerequisites();
    void refresh_in_thread();

    // ---- Setup wizard ----
    void _show_setup_button();
    void _run_setup_wizard();
    void wizard_in_thread();

    // ---- Implementation support ----
    const AgentGUIOptions& options() const { return options_; }
    // The sessions being served: registries, tunnels, metrics workers and the ledger.
    agent::SessionSupervisor& session_supervisor() { return *session_supervisor_; }
    // Starts a thread that never keeps the program alive; see BackgroundThreads.
    std::shared_ptr<StopSignal> start_background(std::function<void()> body);
    // Tests: called at the start of the drain's insertion step; a throw there is a failed pass.
    std::function<void()> before_log_insert;

  private:
    void connect_button(QPushButton* button, void (AgentGUI::*handler)());
    void build_status_frame();
    void build_login_frame();
    void build_content_frame();
    void build_log_frame();

    // Agent runtime: the signal that the loop started last has returned (a new loop waits for it
    // before its first pass, so two loops never provision at once).
    std::shared_ptr<StopSignal> agent_loop_finished_;
    bool run_agent_pass(const std::shared_ptr<StopSignal>& stop_signal);
    void show_agent_stopped();
    std::unique_ptr<agent::SessionSupervisor> session_supervisor_;

    AgentGUIOptions options_;
    UiPoster* poster_ = nullptr;
    FirstPaintGate* first_paint_ = nullptr;
    WindowStyle* window_style_ = nullptr;  // owned by root; used by some of its controls
    BackgroundThreads background_;
};

}  // namespace kestrova

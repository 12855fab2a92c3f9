#include "app/agent_gui.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <exception>

#include "agent/session_supervisor.h"
#include "app/close_guard.h"
#include "app/first_paint_gate.h"
#include "app/ui_poster.h"
#include "backend/controller_backend.h"

namespace kestrova {

AgentGUI::AgentGUI() : AgentGUI(AgentGUIOptions{}) {}

AgentGUI::AgentGUI(AgentGUIOptions options) : options_(std::move(options)) {
    // 1-4: the main window with its title, initial size and background.
    root = std::make_unique<QWidget>();
    root->setObjectName(QStringLiteral("root"));
    root->setWindowTitle(QStringLiteral("Kestrova Compute Agent"));
    root->resize(1000, 700);
    QPalette background = root->palette();
    background.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    root->setPalette(background);
    root->setAutoFillBackground(true);
    poster_ = new UiPoster(root.get());

    // 5: the state.
    api_base = options_.api_base;
    token.clear();
    refresh_token.clear();
    host_id = nullptr;
    is_agent_running = false;
    prereq_ok = false;
    agent_stop_evt.reset();
    agent::SessionSupervisor::Setup sessions;
    sessions.backend = [this] { return backend_of(*this); };
    sessions.log = [this](const std::string& message) { _log(message); };
    sessions.start_thread = [this](std::function<void()> body) {
        return start_background(std::move(body));
    };
    sessions.ledger_path = options_.session_ledger_path;
    sessions.removal_time_limit = options_.container_removal_time_limit;
    sessions.heal = options_.tunnel_heal;
    session_supervisor_ = std::make_unique<agent::SessionSupervisor>(registry_lock, sessions);

    // 6-9, in this order: the controls must exist before the check posts to them, and console
    // printing must be routed before the first drain pass, which may report through it.
    _create_widgets();
    new CloseGuard(root.get(), [this] { return session_supervisor_->served_count(); });
    first_paint_ = new FirstPaintGate(root.get());
    _setup_logging();
    if (options_.check_prerequisites_at_start) {
        _check_prerequisites();
    }
    _consume_logs();
}

AgentGUI::~AgentGUI() {
    // Only reached when a controller goes away while the program goes on (tests): the program
    // itself ends without destroying anything. Ask the workers to stop and give them time.
    if (agent_stop_evt) {
        agent_stop_evt->set();
    }
    session_supervisor_->stop_workers();
    background_.wait_idle(std::chrono::seconds(30));
    session_supervisor_.reset();
    console::uninstall();
}

void AgentGUI::run() {
    root->show();
    QApplication::exec();
}

void AgentGUI::post(std::function<void()> change, int delay_ms) {
    poster_->post(std::move(change), delay_ms);
}

std::shared_ptr<StopSignal> AgentGUI::start_background(std::function<void()> body) {
    if (options_.before_thread_start) {
        options_.before_thread_start();
    }
    return background_.start(std::move(body));
}

void AgentGUI::connect_button(QPushButton* button, void (AgentGUI::*handler)()) {
    QObject::connect(button, &QPushButton::clicked, root.get(), [this, handler] {
        // Each flow catches its own failures; a stray one must not end the UI loop.
        try {
            (this->*handler)();
        } catch (const std::exception& error) {
            console::print("Unhandled error:", error.what());
        } catch (...) {
            console::print("Unhandled error");
        }
    });
}

}  // namespace kestrova

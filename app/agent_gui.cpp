#include "app/agent_gui.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QWidget>
#include <exception>

#include "agent/agent_runtime.h"
#include "app/close_guard.h"
#include "app/first_paint_gate.h"
#include "app/owner_settings.h"
#include "backend/account.h"
#include "backend/gpu_registration.h"
#include "core/console_print.h"
#include "core/ui_poster.h"
#include "host/engine_wait.h"
#include "readiness/readiness_service.h"

namespace kestrova {

AgentGUI::AgentGUI() : AgentGUI(AgentGUIOptions{}) {}

AgentGUI::AgentGUI(AgentGUIOptions options) : options_(std::move(options)) {
    // The main window with its title, initial size and background.
    root_ = std::make_unique<QWidget>();
    root_->setObjectName(QStringLiteral("root"));
    root_->setWindowTitle(QStringLiteral("Kestrova Compute Agent"));
    root_->resize(1000, 700);
    QPalette background = root_->palette();
    background.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    root_->setPalette(background);
    root_->setAutoFillBackground(true);
    poster_ = new UiPoster(root_.get());

    // The services.
    const auto log = [this](const std::string& message) { log_.write(message); };
    const ThreadStarter start_thread = [this](std::function<void()> body) {
        return start_background(std::move(body));
    };
    backend::Account::Setup account;
    account.api_base = options_.api_base;
    account.log = log;
    account.start_thread = start_thread;
    account.refresh_path = options_.token_refresh_path;
    account_ = std::make_unique<backend::Account>(std::move(account));
    registration_ = std::make_unique<backend::GpuRegistration>(backend::GpuRegistration::Setup{
        account_.get(), log, start_thread, options_.geo_service_urls, options_.geo_ca_file});
    readiness_ = std::make_unique<readiness::ReadinessService>(
        readiness::ReadinessService::Setup{options_.readiness_host, log, start_thread,
                                           options_.docker_start_pause, options_.open_address});
    agent::AgentRuntime::Setup runtime;
    runtime.account = account_.get();
    runtime.log = log;
    runtime.start_thread = start_thread;
    runtime.ledger_path = options_.session_ledger_path;
    runtime.removal_time_limit = options_.container_removal_time_limit;
    runtime.heal = options_.tunnel_heal;
    runtime.start_refusal_limit = options_.session_start_refusal_limit;
    runtime.settings_path = options_.settings_path;
    runtime.network_plan = options_.network_plan;
    runtime.disk_check_interval = options_.session_disk_check_interval;
    runtime_ = std::make_unique<agent::AgentRuntime>(runtime);

    // In this order: the controls must exist before the check reports to them, and console
    // printing must be routed before the first drain pass, which may report through it.
    controls_.build(root_.get(), options_.readiness_host);
    settings_ = agent::open_owner_settings(options_.settings_path);
    if (owner_settings::rentals_paused(*settings_)) {
        controls_.pause_rentals_button->setChecked(true);
        runtime_->set_rentals_paused(true);
    }
    connect_controls();
    connect_services();
    set_up_kept_sign_in();
    new CloseGuard(root_.get(), [this] { return runtime_->served_count(); });
    set_up_tray();  // after the close guard: the tray's look at a close comes first
    first_paint_ = new FirstPaintGate(root_.get());
    log_.route_console();
    if (options_.check_prerequisites_at_start) {
        // The start-up check's commands wait for the window to be drawn first.
        readiness_->check(
            [first_paint = first_paint_->waiter()] { first_paint.wait(std::chrono::seconds(2)); });
    }
    consume_logs();
}

AgentGUI::~AgentGUI() {
    // Only reached when a window goes away while the program goes on (tests): the program itself
    // ends without destroying anything. Ask the workers to stop and give them time; the services
    // go only once no thread uses them any more.
    runtime_->signal_exit();
    engine_wait_->cancel();
    background_.wait_idle(std::chrono::seconds(30));
    root_.reset();
    runtime_.reset();
    readiness_.reset();
    registration_.reset();
    engine_wait_.reset();
    kept_sign_in_.reset();
    account_.reset();
}

void AgentGUI::run(Start start) {
    if (start == Start::shown) {
        root_->show();
    } else if (tray_ == nullptr) {
        root_->showMinimized();
    }
    QApplication::exec();
}

void AgentGUI::show_window() {
    root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
    root_->show();
    root_->raise();
    root_->activateWindow();
}

void AgentGUI::bring_to_front() {
    show_window();
    log_.write("[INFO] The program was started again: this copy goes on, its window is in front");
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

void AgentGUI::connect_controls() {
    connect_button(controls_.refresh_prereq_button, &AgentGUI::refresh_prerequisites);
    connect_button(controls_.login_button, &AgentGUI::login);
    connect_button(controls_.logout_button, &AgentGUI::logout);
    connect_button(controls_.detect_gpu_button, &AgentGUI::detect_gpu);
    connect_button(controls_.register_gpu_button, &AgentGUI::register_gpu);
    connect_button(controls_.start_agent_button, &AgentGUI::start_agent);
    connect_button(controls_.stop_agent_button, &AgentGUI::stop_agent);
    connect_button(controls_.clear_log_button, &AgentGUI::clear_log);
    connect_button(controls_.settings_button, &AgentGUI::open_settings);
    connect_button(controls_.pause_rentals_button, &AgentGUI::toggle_rentals_paused);
}

void AgentGUI::connect_button(QPushButton* button, void (AgentGUI::*handler)()) {
    QObject::connect(button, &QPushButton::clicked, root_.get(), [this, handler] {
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

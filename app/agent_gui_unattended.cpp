// Leaving the agent running: the window's tray icon, whose look follows the services' signals and
// whose actions act through the window's own buttons so that both always agree; and the owner's
// choice to start the program at login.
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <memory>

#include "agent/agent_runtime.h"
#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/tray_presence.h"
#include "backend/account.h"
#include "host/start_at_login.h"
#include "readiness/readiness_service.h"

namespace kestrova {

void AgentGUI::set_up_tray() {
    // Without a tray `tray_` stays null, so `refresh_tray` does nothing and no hooks are made.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    // Why the owner should look at the window; each cleared by its own good news.
    struct Attention {
        QString readiness;
        QString sign_in;
    };
    // Shared so that the facts hook and every signal handler read and write the same reasons,
    // which live as long as any of them.
    auto attention = std::make_shared<Attention>();

    TrayPresence::Hooks hooks;
    hooks.facts = [this, attention] {
        TrayFacts facts;
        facts.signed_in = account_->signed_in();
        facts.serving = runtime_->is_running();
        facts.sessions = runtime_->served_count();
        // A readiness reason takes precedence over a sign-in reason; when both are empty the tray
        // asks for no attention.
        facts.attention =
            !attention->readiness.isEmpty() ? attention->readiness : attention->sign_in;
        // Read from the window's buttons, so the tray offers exactly the actions the window
        // currently allows.
        facts.can_start = controls_.start_agent_button->isEnabled();
        facts.can_stop = controls_.stop_agent_button->isEnabled();
        facts.rentals_paused = controls_.pause_rentals_button->isChecked();
        return facts;
    };
    hooks.show_window = [this] { show_window(); };
    // The tray's actions click the buttons, so the window's own handlers run with the same checks
    // and logs.
    hooks.start_serving = [this] { controls_.start_agent_button->click(); };
    hooks.stop_serving = [this] { controls_.stop_agent_button->click(); };
    hooks.toggle_rentals_paused = [this] { controls_.pause_rentals_button->click(); };
    hooks.settings_path = options_.settings_path;
    // Parented to the window, so Qt deletes the tray with it.
    tray_ = new TrayPresence(root_.get(), std::move(hooks));

    // Connected after the window's own handlers, so the buttons are up to date when read.
    QObject* tray = tray_;
    const auto refresh = [this] { refresh_tray(); };
    // The tray is the context of each connection, so they end when it is deleted.
    QObject::connect(readiness_.get(), &readiness::ReadinessService::verdictReached, tray,
                     [this, attention](bool ready) {
                         attention->readiness =
                             ready ? QString()
                                   : QStringLiteral("this computer is not ready to serve");
                         refresh_tray();
                     });
    QObject::connect(account_.get(), &backend::Account::signedIn, tray, [this, attention] {
        attention->sign_in.clear();
        refresh_tray();
    });
    QObject::connect(account_.get(), &backend::Account::signInFailed, tray, [this, attention] {
        attention->sign_in = QStringLiteral("sign-in failed");
        refresh_tray();
    });
    QObject::connect(account_.get(), &backend::Account::signInExpired, tray, [this, attention] {
        // The signal may arrive after a new sign-in; the account's current flag decides whether to
        // warn.
        if (!account_->sign_in_expired()) {
            return;  // signed in again before this arrived
        }
        attention->sign_in = QStringLiteral("sign in again");
        refresh_tray();
        tray_->warn(
            QStringLiteral("The backend no longer accepts this sign-in. Sign in again to "
                           "take new rentals; live sessions go on serving."));
    });
    QObject::connect(runtime_.get(), &agent::AgentRuntime::starting, tray, refresh);
    QObject::connect(runtime_.get(), &agent::AgentRuntime::stopping, tray, refresh);
    QObject::connect(runtime_.get(), &agent::AgentRuntime::stopped, tray, refresh);
    QObject::connect(runtime_.get(), &agent::AgentRuntime::sessionsChanged, tray, refresh);
}

void AgentGUI::refresh_tray() {
    if (tray_ != nullptr) {
        tray_->refresh();
    }
}

void AgentGUI::apply_start_at_login(bool enabled) {
    // An unchanged choice returns early, with no write to the system and no log line.
    if (enabled == host::start_at_login_enabled()) {
        return;
    }
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    // On failure the error goes to the log and to a dialog, and it returns before the success line
    // is written.
    try {
        host::set_start_at_login(enabled, program.toStdString());
    } catch (const std::exception& error) {
        log_.write(std::string("[ERROR] The start at login could not be changed: ") + error.what());
        dialogs::show_error(
            root_.get(), "Start at Login",
            std::string("The start at login could not be changed: ") + error.what());
        return;
    }
    log_.write(enabled ? "[SUCCESS] The agent starts in the tray when you log in"
                       : "[INFO] The agent no longer starts when you log in");
}

}  // namespace kestrova

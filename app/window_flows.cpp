// What the window's buttons start and how it shows what the services report. Every flow that
// waits on a program or the network runs in a service; the window only enables, disables and
// fills its controls and asks its dialogs.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QUrl>

#include "agent/agent_runtime.h"
#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/owner_settings.h"
#include "app/settings_dialog.h"
#include "app/sized_views.h"
#include "app/status_label.h"
#include "backend/account.h"
#include "backend/gpu_registration.h"
#include "host/engine_wait.h"
#include "host/start_at_login.h"
#include "readiness/readiness_service.h"

namespace kestrova {

// Wires each service's signals to the window. Most connections use a lambda with the window or a
// control as context, so they are dropped when that object is destroyed and run on its thread.
void AgentGUI::connect_services() {
    QWidget* window = root_.get();
    using agent::AgentRuntime;
    using backend::Account;
    using backend::GpuRegistration;
    using readiness::ReadinessService;

    QObject::connect(readiness_.get(), &ReadinessService::statusChanged, window,
                     [this](readiness::StatusLabel label, const QString& name, bool available) {
                         show_status(label, name, available);
                     });
    QObject::connect(readiness_.get(), &ReadinessService::verdictReached, window,
                     [this](bool ready) { show_verdict(ready); });
    // Progress text and refresh availability go straight to their controls, with no window logic
    // between.
    QObject::connect(readiness_.get(), &ReadinessService::progressChanged, controls_.progress_label,
                     &QLabel::setText);
    QObject::connect(readiness_.get(), &ReadinessService::refreshAvailable,
                     controls_.refresh_prereq_button, &QPushButton::setEnabled);
    // Readiness may ask for an address to be opened; the desktop's default handler opens it.
    QObject::connect(readiness_.get(), &ReadinessService::addressOpenRequested, window,
                     [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); });

    QObject::connect(account_.get(), &Account::gpuPanelChanged, controls_.gpu_info_text,
                     &TextView::setPlainText);
    QObject::connect(account_.get(), &Account::signedIn, window, [this] {
        enable_post_login();
        settle_kept_sign_in();
    });
    QObject::connect(account_.get(), &Account::signInExpired, window,
                     [this] { show_sign_in_expired(); });
    QObject::connect(
        account_.get(), &Account::signInFailed, window, [this, window](const QString& reason) {
            // Login is offered again only when there is no live sign-in to keep, that is when not
            // signed in or signed in but expired.
            controls_.login_button->setEnabled(!account_->signed_in() ||
                                               account_->sign_in_expired());
            if (kept_sign_in_failed(reason)) {
                return;  // nobody may be at the window: no box, it is tried again
            }
            // Drops the attempt's credentials and keep choice, which were held only while that
            // sign-in was in flight.
            pending_sign_in_.reset();
            dialogs::show_error(window, "Login Failed", "Login failed: " + reason.toStdString());
            // Only once the owner has closed the box.
            set_progress("Login failed");
        });

    QObject::connect(registration_.get(), &GpuRegistration::detected, window,
                     [this](const QString& text) {
                         controls_.gpu_info_text->setPlainText(text);
                         set_progress("GPU detected");
                     });
    QObject::connect(registration_.get(), &GpuRegistration::detectionFailed, window,
                     [this](const QString& reason) {
                         dialogs::show_error(root_.get(), "GPU Detection Failed",
                                             "Failed to detect GPU: " + reason.toStdString());
                         set_progress("GPU detection failed");
                     });
    QObject::connect(registration_.get(), &GpuRegistration::panelChanged, controls_.gpu_info_text,
                     &TextView::setPlainText);
    QObject::connect(registration_.get(), &GpuRegistration::registered, window,
                     [this] { set_progress("GPU registered"); });
    QObject::connect(registration_.get(), &GpuRegistration::registrationFailed, window,
                     [this](const QString& reason) {
                         dialogs::show_error(root_.get(), "GPU Registration Failed",
                                             "Failed to register GPU: " + reason.toStdString());
                         set_progress("GPU registration failed");
                     });

    // Also after a flow whose result was dropped: a sign-in meanwhile found the buttons busy.
    QObject::connect(registration_.get(), &GpuRegistration::idle, window,
                     [this] { update_gpu_buttons(); });

    // Starting records serving in the owner's settings, and swaps Start for Stop before the
    // runtime reports any sessions.
    QObject::connect(runtime_.get(), &AgentRuntime::starting, window, [this] {
        owner_settings::set_serving(*settings_, true);
        controls_.start_agent_button->setEnabled(false);
        controls_.stop_agent_button->setEnabled(true);
        set_progress("Agent starting...");
    });
    // Both buttons stay off while stopping; show_agent_stopped turns Start back on once stopped
    // arrives.
    QObject::connect(runtime_.get(), &AgentRuntime::stopping, window, [this] {
        controls_.start_agent_button->setEnabled(false);
        controls_.stop_agent_button->setEnabled(false);
        set_progress("Agent stopping...");
    });
    QObject::connect(runtime_.get(), &AgentRuntime::stopped, window,
                     [this] { show_agent_stopped(); });
    QObject::connect(runtime_.get(), &AgentRuntime::sessionsChanged, window,
                     [this](const QList<QStringList>& rows) { show_sessions(rows); });
    QObject::connect(runtime_.get(), &AgentRuntime::isolationChanged, controls_.isolation_status,
                     &QLabel::setText);
    QObject::connect(runtime_.get(), &AgentRuntime::limitsChanged, controls_.limits_label,
                     &QLabel::setText);
}

void AgentGUI::set_progress(const char* text) {
    controls_.progress_label->setText(QString::fromUtf8(text));
}

void AgentGUI::show_status(readiness::StatusLabel label, const QString& name, bool available) {
    // Any label other than wsl or ubuntu falls to the Docker label.
    QLabel* target = label == readiness::StatusLabel::wsl      ? controls_.wsl_status
                     : label == readiness::StatusLabel::ubuntu ? controls_.ubuntu_status
                                                               : controls_.docker_status;
    status_label::show(target, name, available);
}

void AgentGUI::show_setup_button() {
    // add_setup_button returns null once the button exists, so repeated not-ready verdicts connect
    // its click only once.
    if (QPushButton* button = controls_.add_setup_button()) {
        connect_button(button, &AgentGUI::run_setup_wizard);
    }
}

void AgentGUI::show_verdict(bool ready) {
    // A ready verdict unlocks the sign-in fields. Login stays off while a sign-in is in flight or
    // while an unexpired sign-in exists.
    if (ready) {
        controls_.email_entry->setEnabled(true);
        controls_.password_entry->setEnabled(true);
        controls_.login_button->setEnabled(!account_->signing_in() &&
                                           (!account_->signed_in() || account_->sign_in_expired()));
    } else {
        show_setup_button();
    }
}

void AgentGUI::login() {
    // Both fields are trimmed, so a value of only spaces counts as empty and gets the error.
    const std::string email =
        backend::Account::trimmed(controls_.email_entry->text().toStdString());
    const std::string password =
        backend::Account::trimmed(controls_.password_entry->text().toStdString());
    if (email.empty() || password.empty()) {
        dialogs::show_error(root_.get(), "Error", "Please enter both email and password");
        return;
    }
    // A press while a sign-in is already running does nothing; empty fields are still reported
    // first.
    if (account_->signing_in()) {
        return;
    }
    controls_.login_button->setEnabled(false);
    // Keeping the sign-in counts only when the box is enabled, so a checked box without a
    // credential store is ignored.
    const bool keep =
        controls_.keep_signed_in_check->isEnabled() && controls_.keep_signed_in_check->isChecked();
    pending_sign_in_ = PendingSignIn{
        {QString::fromStdString(email), QString::fromStdString(password)}, keep, false};
    // If sign_in throws, the pending attempt and the disabled button are undone before the
    // exception goes on, so the window is not left waiting.
    try {
        account_->sign_in(email, password);
    } catch (...) {
        pending_sign_in_.reset();
        controls_.login_button->setEnabled(true);
        throw;
    }
    // Progress is set only once sign_in has returned without throwing.
    set_progress("Logging in...");
}

void AgentGUI::enable_post_login() {
    controls_.sign_in_notice_label->hide();
    controls_.login_button->setEnabled(false);
    controls_.logout_button->setEnabled(true);
    update_gpu_buttons();
    // Start is offered only when the runtime is neither running nor stopping, since a sign-in may
    // come back over a running agent.
    controls_.start_agent_button->setEnabled(!runtime_->is_running() && !runtime_->is_stopping());
    set_progress("Ready");
}

// Detection and registration both fill the GPU panel, so neither starts while one runs.
void AgentGUI::update_gpu_buttons() {
    // Both buttons share one rule: enabled only while signed in and while no detection or
    // registration runs.
    const bool free = account_->signed_in() && !registration_->busy();
    controls_.detect_gpu_button->setEnabled(free);
    controls_.register_gpu_button->setEnabled(free);
}

void AgentGUI::logout() {
    controls_.logout_button->setEnabled(false);
    // The agent is stopped first, and the sign-out waits for the stop's callback, so the account
    // is still signed in while the agent stops.
    runtime_->stop([this] { finish_logout(); });
}

void AgentGUI::finish_logout() {
    // Signing out ends staying signed in, and a later start serves only when asked.
    forget_kept_sign_in();
    // Kept credentials and the resume flag are cleared, and any engine wait is cancelled, so no
    // later event starts the agent by itself.
    kept_credentials_.reset();
    resume_after_sign_in_ = false;
    engine_wait_->cancel();
    owner_settings::set_serving(*settings_, false);
    account_->sign_out();
    controls_.login_button->setEnabled(true);
    controls_.logout_button->setEnabled(false);
    controls_.detect_gpu_button->setEnabled(false);
    controls_.register_gpu_button->setEnabled(false);
    controls_.start_agent_button->setEnabled(false);
    controls_.stop_agent_button->setEnabled(false);
    controls_.gpu_info_text->clear();
    controls_.session_tree->clear();
    controls_.sign_in_notice_label->hide();
    log_.write("[SUCCESS] Logged out");
    set_progress("Logged out");
    // The tray is refreshed last so it reads the signed-out facts.
    refresh_tray();
}

void AgentGUI::detect_gpu() {
    // A press while detection or registration runs does nothing.
    if (registration_->busy()) {
        return;
    }
    registration_->detect();
    // Buttons are updated after detect so they reflect the flow just started.
    update_gpu_buttons();
    set_progress("Detecting GPU...");
}

void AgentGUI::register_gpu() {
    if (!account_->signed_in()) {
        dialogs::show_error(root_.get(), "Error", "Please login first");
        return;
    }
    if (registration_->busy()) {
        return;
    }
    // Asks for a whole price from 1 to 10000; a cancelled question gives no value.
    const auto price =
        dialogs::ask_integer(root_.get(), "GPU Price", "Enter price per hour (NPR):", 1, 10000);
    // The owner may have signed out, or started another flow, while the question was open.
    if (!price || !account_->signed_in() || registration_->busy()) {
        return;
    }
    // The price is read only after the re-check above.
    registration_->register_gpu(*price);
    update_gpu_buttons();
    set_progress("Registering GPU...");
}

void AgentGUI::start_agent() {
    // started needs no reply here, because the runtime's starting signal updates the buttons and
    // progress.
    switch (runtime_->start()) {
        case agent::AgentRuntime::StartAnswer::not_signed_in:
            dialogs::show_error(root_.get(), "Error", "Please login first");
            break;
        case agent::AgentRuntime::StartAnswer::already_running:
            dialogs::show_warning(root_.get(), "Warning", "Agent is already running");
            break;
        case agent::AgentRuntime::StartAnswer::started:
            break;
    }
}

void AgentGUI::stop_agent() {
    // The engine wait is cancelled and serving recorded as off before the runtime is stopped.
    engine_wait_->cancel();
    owner_settings::set_serving(*settings_, false);
    runtime_->stop();
}

void AgentGUI::show_agent_stopped() {
    // Start comes back only while signed in.
    controls_.start_agent_button->setEnabled(account_->signed_in());
    controls_.stop_agent_button->setEnabled(false);
    set_progress("Agent stopped");
}

// The backend takes the sign-in no more: the owner signs in again over the running agent, whose
// live sessions go on; Logout is still there but would end them.
void AgentGUI::show_sign_in_expired() {
    // Reads the account's current state because the signal may arrive after the state has changed
    // again.
    if (!account_->sign_in_expired()) {
        return;  // signed in again (or out) before this arrived
    }
    controls_.sign_in_notice_label->setText(QStringLiteral(
        "Sign-in expired: the backend no longer accepts it. No new rentals are taken until you "
        "sign in again; live sessions go on serving."));
    controls_.sign_in_notice_label->show();
    controls_.email_entry->setEnabled(true);
    controls_.password_entry->setEnabled(true);
    // Login waits for any sign-in already in flight, while the fields are unlocked so new
    // credentials can be typed.
    controls_.login_button->setEnabled(!account_->signing_in());
    set_progress("Sign-in expired: sign in again");
}

void AgentGUI::toggle_rentals_paused() {
    // The button's checked state is applied to the runtime and saved in the owner's settings, then
    // the tray shows it.
    const bool paused = controls_.pause_rentals_button->isChecked();
    runtime_->set_rentals_paused(paused);
    owner_settings::set_rentals_paused(*settings_, paused);
    refresh_tray();
}

void AgentGUI::show_sessions(const QList<QStringList>& rows) {
    // The tree is rebuilt on every report. Each row's strings fill columns in order, so a shorter
    // row leaves the rest blank.
    controls_.session_tree->clear();
    for (const QStringList& row : rows) {
        auto* item = new QTreeWidgetItem(controls_.session_tree);
        for (int column = 0; column < row.size(); ++column) {
            item->setText(column, row.at(column));
        }
    }
}

// The engine is asked for its size off this thread; the dialog opens once it has answered.
void AgentGUI::open_settings() {
    // Disabled while the limits are read so only one dialog is asked for. It is enabled again when
    // the dialog finishes, or here if read_limits throws.
    controls_.settings_button->setEnabled(false);
    try {
        runtime_->read_limits(
            [this](const agent::OwnerLimits& current) { show_settings_dialog(current); });
    } catch (...) {
        controls_.settings_button->setEnabled(true);
        throw;
    }
}

void AgentGUI::show_settings_dialog(const agent::OwnerLimits& current) {
    // Parented to the window and deleted on close. open() shows it window-modal without a nested
    // event loop.
    auto* dialog = new SettingsDialog(current, root_.get());
    dialog->show_start_at_login(host::start_at_login_enabled());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The button is both the context and the captured value, so this lambda never touches this.
    QObject::connect(dialog, &QDialog::finished, controls_.settings_button,
                     [button = controls_.settings_button] { button->setEnabled(true); });
    QObject::connect(dialog, &QDialog::accepted, root_.get(), [this, dialog] {
        apply_start_at_login(dialog->start_at_login());
        const host::SessionLimits& limits = dialog->limits();
        // Limits are written to the settings file named in options, synced and checked before the
        // runtime is told. A failed write leaves the runtime and labels unchanged.
        const auto settings = agent::open_owner_settings(options_.settings_path);
        host::save_limits(*settings, limits);
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            dialogs::show_error(root_.get(), "Settings Not Saved",
                                "The session settings could not be saved.");
            return;
        }
        // The runtime is told only after the save worked; the log line says only sessions started
        // afterwards get the new limits.
        runtime_->settings_changed();
        controls_.limits_label->setText(QString::fromStdString(agent::limits_line(limits)));
        controls_.isolation_status->setText(QString::fromStdString(agent::settings_status(limits)));
        log_.write(limits.network_isolation
                       ? "[SUCCESS] Session settings saved; sessions started from now on get them"
                       : "[WARNING] Session settings saved with network isolation switched off: "
                         "renters of sessions started from now on reach everything this machine "
                         "reaches");
    });
    dialog->open();
}

void AgentGUI::refresh_prerequisites() {
    // Readiness reports back through the signals connected in connect_services.
    readiness_->refresh();
}

void AgentGUI::run_setup_wizard() {
    // Setup progress and its outcome arrive through the same readiness signals.
    readiness_->set_up();
}

}  // namespace kestrova

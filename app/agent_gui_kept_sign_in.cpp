// Staying signed in: the sign-in kept in the system's credential store when the owner asks, and
// the program that starts with one signing in by itself and, when it was serving when it last
// ended, serving again once the container engine answers.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "agent/agent_runtime.h"
#include "app/agent_gui.h"
#include "app/owner_settings.h"
#include "backend/account.h"
#include "backend/kept_sign_in.h"
#include "host/engine_wait.h"

namespace kestrova {
namespace {

// A kept sign-in that failed is tried this many times in all, unless the owner signs in first.
constexpr int kept_sign_in_tries = 20;

}  // namespace

// The store entry is keyed by the backend address, so each `api_base` has its own kept sign-in.
// All signals are connected with the window as context, so their handlers run on the UI thread and
// end with the window. They are connected before `look_up` is called, so its answer reaches
// `use_kept_sign_in` even if it arrives at once.
void AgentGUI::set_up_kept_sign_in() {
    using backend::KeptSignIn;
    QWidget* window = root_.get();
    kept_sign_in_ = std::make_unique<KeptSignIn>(
        KeptSignIn::entry_for(QString::fromStdString(options_.api_base)));
    // The engine wait polls through `start_background`, so its threads never keep the program
    // alive; it asks every `engine_wait_pause` (3000 ms by default).
    engine_wait_ = std::make_unique<host::EngineWait>(host::EngineWait::Setup{
        [this](std::function<void()> body) { return start_background(std::move(body)); },
        options_.engine_wait_pause});

    QObject::connect(
        kept_sign_in_.get(), &KeptSignIn::lookedUp, window,
        [this](KeptSignIn::Found found, const KeptSignIn::Credentials& credentials,
               const QString& reason) { use_kept_sign_in(found, credentials, reason); });
    QObject::connect(
        kept_sign_in_.get(), &KeptSignIn::keepFinished, window,
        [this](bool kept, const QString& reason) {
            log_.write(kept ? std::string("[SUCCESS] The sign-in is kept in the "
                                          "system's credential store")
                            : "[WARNING] The sign-in could not be kept: " + reason.toStdString());
        });
    QObject::connect(kept_sign_in_.get(), &KeptSignIn::forgetFinished, window,
                     [this](bool forgotten, const QString& reason) {
                         if (!forgotten) {
                             log_.write("[WARNING] The kept sign-in could not be forgotten: " +
                                        reason.toStdString());
                         }
                     });
    // Unticked while a sign-in is kept: the owner no longer wants it kept.
    QObject::connect(controls_.keep_signed_in_check, &QCheckBox::toggled, window,
                     [this](bool keep) {
                         // Unticking does something only when the account currently keeps
                         // credentials; with nothing kept it is a no-op here.
                         if (!keep && account_->keeps_credentials()) {
                             forget_kept_sign_in();
                         }
                     });
    QObject::connect(engine_wait_.get(), &host::EngineWait::waiting, window,
                     [this](const QString& reason) {
                         log_.write(
                             "[INFO] Waiting for the container engine to start before "
                             "serving again (" +
                             reason.toStdString() + ")");
                         // The progress text stays until the engine answers and `resume_serving`
                         // starts the runtime.
                         set_progress("Waiting for Docker's engine to start...");
                     });
    QObject::connect(engine_wait_.get(), &host::EngineWait::engineUp, window,
                     [this] { resume_serving(); });

    kept_sign_in_->look_up();
}

void AgentGUI::use_kept_sign_in(backend::KeptSignIn::Found found,
                                const backend::KeptSignIn::Credentials& credentials,
                                const QString& reason) {
    using Found = backend::KeptSignIn::Found;
    // With no usable store the checkbox is disabled and unticked, and the reason is shown. It
    // returns before the checkbox is enabled, so nothing is kept, forgotten or tried.
    if (found == Found::no_store) {
        controls_.keep_signed_in_check->setEnabled(false);
        controls_.keep_signed_in_check->setChecked(false);
        controls_.keep_signed_in_reason->setText(
            QStringLiteral("Keep me signed in is unavailable: no credential store could be used "
                           "(%1).")
                .arg(reason));
        controls_.keep_signed_in_reason->show();
        return;
    }
    controls_.keep_signed_in_check->setEnabled(true);
    // Nothing was kept. A non-empty reason is logged as a warning; an empty one stays silent.
    if (found == Found::none) {
        if (!reason.isEmpty()) {
            log_.write("[WARNING] The kept sign-in was not used: " + reason.toStdString());
        }
        return;
    }
    controls_.keep_signed_in_check->setChecked(true);
    // The checkbox is still ticked, but `kept_credentials_` is not set, so no automatic sign-in or
    // retry follows.
    if (account_->signed_in() || account_->signing_in()) {
        return;  // the owner was quicker
    }
    kept_credentials_ = credentials;
    // Read from the owner's settings now and consumed once in `settle_kept_sign_in` after a
    // successful sign-in.
    resume_after_sign_in_ = owner_settings::was_serving(*settings_);
    kept_sign_in_tries_ = 0;
    sign_in_with_kept();
}

void AgentGUI::sign_in_with_kept() {
    // The retry timer always lands here. Clearing `kept_credentials_` (after success or after
    // giving up), or an owner sign-in in the meantime, turns it into a no-op.
    if (!kept_credentials_ || account_->signed_in() || account_->signing_in()) {
        return;
    }
    // Every attempt counts, the first included: with the limit of 20, attempts 1 to 20 are made
    // and the 20th failure gives up.
    ++kept_sign_in_tries_;
    controls_.email_entry->setText(kept_credentials_->email);
    log_.write("[INFO] Signing in with the kept sign-in");
    // `keep` is true so the account keeps the credentials on success. `from_store` is true so
    // `settle_kept_sign_in` does not write them back, and so `kept_sign_in_failed` claims the
    // failure.
    pending_sign_in_ = PendingSignIn{*kept_credentials_, true, true};
    controls_.login_button->setEnabled(false);
    account_->sign_in(kept_credentials_->email.toStdString(),
                      kept_credentials_->password.toStdString());
    set_progress("Logging in...");
}

bool AgentGUI::kept_sign_in_failed(const QString& reason) {
    // A failure of the owner's own sign-in, or one with nothing pending, is not handled here;
    // `false` leaves it to the caller.
    if (!pending_sign_in_ || !pending_sign_in_->from_store) {
        return false;
    }
    pending_sign_in_.reset();
    // Example: the 20th failure finds `kept_sign_in_tries_` at 20 ≥ 20, so the credentials and the
    // resume request are dropped and no timer is set. The 5th failure finds 5 < 20 and schedules
    // another try.
    if (kept_sign_in_tries_ >= kept_sign_in_tries) {
        kept_credentials_.reset();
        resume_after_sign_in_ = false;
        log_.write("[ERROR] Signing in with the kept sign-in failed " +
                   std::to_string(kept_sign_in_tries) + " times: sign in again");
        set_progress("Login failed");
        return true;
    }
    const auto pause = options_.kept_sign_in_retry_pause;
    controls_.sign_in_notice_label->setText(
        QStringLiteral("Signing in with the kept sign-in failed (%1). It is tried again in %2 s, "
                       "or sign in now.")
            .arg(reason)
            .arg(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
    controls_.sign_in_notice_label->show();
    set_progress("Login failed");
    // `root_` is the timer's context, so the retry never fires after the window is gone.
    QTimer::singleShot(pause, root_.get(), [this] { sign_in_with_kept(); });
    return true;
}

// After a sign-in: keep or forget it as the owner chose, and serve again when the program last
// ended while serving.
void AgentGUI::settle_kept_sign_in() {
    // The pending sign-in is copied and reset before acting, so a second call finds nothing to
    // keep or forget.
    if (pending_sign_in_) {
        const PendingSignIn sign_in = *pending_sign_in_;
        pending_sign_in_.reset();
        if (sign_in.keep) {
            account_->keep_credentials(sign_in.credentials.email.toStdString(),
                                       sign_in.credentials.password.toStdString());
            // Credentials that came from the store are not written back; only an owner's typed
            // sign-in with keep ticked is stored.
            if (!sign_in.from_store) {
                kept_sign_in_->keep(sign_in.credentials);
            }
        } else if (controls_.keep_signed_in_check->isEnabled()) {
            forget_kept_sign_in();
        }
    }
    // Cleared after any successful sign-in, which turns any pending retry into a no-op.
    kept_credentials_.reset();
    if (resume_after_sign_in_) {
        resume_after_sign_in_ = false;
        log_.write("[INFO] The agent was serving when the program ended: it serves again");
        // Serving resumes only after the engine answers; `engineUp` leads to `resume_serving`.
        engine_wait_->start();
    }
}

void AgentGUI::resume_serving() {
    // By the time the engine answers, the owner may have signed out or started or stopped the
    // agent; in each of those cases the runtime is left alone.
    if (!account_->signed_in() || runtime_->is_running() || runtime_->is_stopping()) {
        return;
    }
    runtime_->start();
}

void AgentGUI::forget_kept_sign_in() {
    // Read before forgetting, so the log line appears only when something was kept. The store's
    // forget is always requested, and its failure arrives through `forgetFinished`.
    const bool was_kept = account_->keeps_credentials();
    account_->forget_kept_credentials();
    kept_sign_in_->forget();
    if (was_kept) {
        log_.write("[INFO] The kept sign-in was forgotten");
    }
}

}  // namespace kestrova

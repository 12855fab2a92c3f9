/*
 * Connects the platform checks to Qt. It picks LinuxReadiness or WindowsReadiness by setup_.host
 * and runs them on threads from setup_.start_thread. As their ReadinessReport, it posts status,
 * verdict and progress calls to this object's thread as signals. log goes straight to setup_.log
 * on the calling thread. Refresh disables its button at once and enables it again 2 s after the
 * refresh thread has started the check.
 */
#include "readiness/readiness_service.h"

#include <QTimer>
#include <exception>

#include "core/post_to.h"
#include "readiness/linux_readiness.h"
#include "readiness/windows_readiness.h"

namespace kestrova::readiness {
namespace {

constexpr std::chrono::milliseconds refresh_unavailable_for{2000};

}  // namespace

ReadinessService::ReadinessService(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {}

void ReadinessService::check(std::function<void()> before) {
    // before is moved into the thread's function and runs on that thread ahead of the check.
    setup_.start_thread([this, before = std::move(before)] {
        if (before) {
            before();
        }
        check_now();
    });
}

void ReadinessService::check_now() {
    if (setup_.host == platform::HostSystem::linux_host) {
        // Each run builds a new readiness object with this service as its report; the Windows one
        // also takes the start pause from the setup.
        LinuxReadiness(*this).check();
    } else {
        WindowsReadiness(*this, setup_.docker_start_pause).check();
    }
}

void ReadinessService::refresh() {
    // Emitted on the caller's thread, before any thread is started.
    emit refreshAvailable(false);
    try {
        setup_.start_thread([this] {
            try {
                log("Refreshing prerequisites check...");
                // check starts yet another thread, so this thread only launches it; the catches
                // cover a failed launch.
                check();
            } catch (const std::exception& error) {
                log(std::string("Error checking prerequisites: ") + error.what());
            } catch (...) {
                log("Error checking prerequisites: unknown error");
            }
            // The timer is created on the service's thread through post_to, so it belongs to this
            // object, and Refresh returns 2 s after the check started, not after it finished.
            post_to(this, [this] {
                QTimer::singleShot(refresh_unavailable_for, this,
                                   [this] { emit refreshAvailable(true); });
            });
        });
    } catch (...) {
        // No thread will make Refresh available again, so do it here before reporting.
        emit refreshAvailable(true);
        // The start failure is passed on only after Refresh has been made available again.
        throw;
    }
}

void ReadinessService::set_up() {
    setup_.start_thread([this] { set_up_now(); });
}

void ReadinessService::set_up_now() {
    if (setup_.host == platform::HostSystem::linux_host) {
        LinuxReadiness(*this).set_up();
    } else {
        WindowsReadiness(*this, setup_.docker_start_pause).set_up();
    }
}

void ReadinessService::log(const std::string& message) {
    setup_.log(message);
}

void ReadinessService::status(StatusLabel label, const std::string& name, bool available) {
    // The name is converted to a QString before posting, so the posted function keeps its own
    // text.
    post_to(this, [this, label, name = QString::fromStdString(name), available] {
        emit statusChanged(label, name, available);
    });
}

void ReadinessService::verdict(bool ready) {
    // Overlapping checks share the flag; each check acts on its own verdict.
    ready_ = ready;
    post_to(this, [this, ready] { emit verdictReached(ready); });
}

void ReadinessService::progress(const std::string& text) {
    post_to(this, [this, text = QString::fromStdString(text)] { emit progressChanged(text); });
}

// Any exception is swallowed, since opening a page must never stop the caller. A supplied opener
// runs on the calling thread; without one, the window is asked through a posted signal.
void ReadinessService::open_address(const std::string& address) {
    try {
        if (setup_.open_address) {
            setup_.open_address(address);
            return;
        }
        post_to(this, [this, address = QString::fromStdString(address)] {
            emit addressOpenRequested(address);
        });
    } catch (...) {
    }
}

void ReadinessService::check_again() {
    // Returns at once; the new check runs on its own thread.
    check();
}

}  // namespace kestrova::readiness

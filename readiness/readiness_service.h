#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "core/background_threads.h"
#include "host/platform.h"
#include "readiness/readiness_report.h"

namespace kestrova::readiness {

// Whether this machine can serve sessions: the prerequisite check, Refresh and the setup wizard
// of this host's kind (Windows or Linux). Every method returns at once; the checks run on
// threads of their own and everything they find arrives as signals on the service's thread.
class ReadinessService : public QObject, public ReadinessReport {
    Q_OBJECT

  public:
    struct Setup {
        platform::HostSystem host = platform::host_system;
        std::function<void(const std::string&)> log;
        ThreadStarter start_thread;
        // The pause before each test of a Docker Desktop that is being started.
        std::chrono::milliseconds docker_start_pause{5000};
        // Opens an address; empty: addressOpenRequested is emitted for the window to open it.
        std::function<void(const std::string&)> open_address;
    };

    explicit ReadinessService(Setup setup, QObject* parent = nullptr);

    // One check on a new thread; `before` runs first on that thread (the start-up check waits
    // there for the window to be drawn, so its commands do not compete with the drawing).
    void check(std::function<void()> before = {});
    // The Refresh button: a new check, with Refresh unavailable for 2 s after it has started.
    void refresh();
    // The setup wizard, on a new thread; it checks again when it is done.
    void set_up();
    // The verdict of the check that finished last.
    bool ready() const { return ready_; }
    // Tests: a verdict to start from, shown nowhere.
    void set_ready_for_testing(bool ready) { ready_ = ready; }
    // One check or wizard run on the caller's thread (the threads above run these).
    void check_now();
    void set_up_now();

    // ReadinessReport: what the checks tell, from their threads, turned into signals.
    void log(const std::string& message) override;
    void status(StatusLabel label, const std::string& name, bool available) override;
    void verdict(bool ready) override;
    void progress(const std::string& text) override;
    void open_address(const std::string& address) override;
    void check_again() override;

  signals:
    void statusChanged(kestrova::readiness::StatusLabel label, const QString& name, bool available);
    void verdictReached(bool ready);
    void progressChanged(const QString& text);
    void refreshAvailable(bool available);
    void addressOpenRequested(const QString& address);

  private:
    Setup setup_;
    std::atomic<bool> ready_{false};
};

}  // namespace kestrova::readiness

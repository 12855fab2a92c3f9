#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "core/background_threads.h"

namespace kestrova::backend {

class Account;

// Detects this machine's GPU and registers it with the account's host at a price. Methods return
// at once; the detection, the geolocation services and the backend calls run on a thread of
// their own. A result is dropped when the owner signed out since the flow began.
class GpuRegistration : public QObject {
    Q_OBJECT

  public:
    struct Setup {
        Account* account = nullptr;
        std::function<void(const std::string&)> log;
        ThreadStarter start_thread;
        // Base URLs (scheme and host) of the three IP-geolocation services, in order.
        std::array<std::string, 3> geo_service_urls;
        // Extra certificate authorities for them (tests); verification stays on.
        std::string geo_ca_file;
    };

    explicit GpuRegistration(Setup setup, QObject* parent = nullptr);

    void detect();
    // The account must be signed in; `price` is per hour, in NPR.
    void register_gpu(int price);
    bool busy() const { return busy_; }

  signals:
    void detected(const QString& panel_text);
    void detectionFailed(const QString& reason);
    // The GPU list read again after a registration.
    void panelChanged(const QString& panel_text);
    void registered();
    void registrationFailed(const QString& reason);
    // A flow has ended, whether or not its result was applied.
    void idle();

  private:
    // Runs `body` on a worker; `finish` runs on this object's thread unless the owner signed out.
    void run(std::function<std::function<void()>()> body);
    void log(const std::string& message) const { setup_.log(message); }

    Setup setup_;
    bool busy_ = false;
};

}  // namespace kestrova::backend

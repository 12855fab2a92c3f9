#pragma once

#include <string>

namespace kestrova::readiness {

// The three labels of the System Status frame, by place.
enum class StatusLabel { wsl, ubuntu, docker };

// Where a check or a setup run tells what it finds. Called on the check's own thread; the
// readiness service turns each call into a signal on its owner's thread.
class ReadinessReport {
  public:
    virtual ~ReadinessReport() = default;
    virtual void log(const std::string& message) = 0;
    virtual void status(StatusLabel label, const std::string& name, bool available) = 0;
    // The check's own verdict: sign-in may go ahead, or something must be set up first.
    virtual void verdict(bool ready) = 0;
    virtual void progress(const std::string& text) = 0;
    // A courtesy: its outcome is not reported and never stops the caller.
    virtual void open_address(const std::string& address) = 0;
    // Starts a new check on a thread of its own.
    virtual void check_again() = 0;
};

}  // namespace kestrova::readiness

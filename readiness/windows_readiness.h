#pragma once

#include <chrono>
#include <string>

#include "readiness/readiness_report.h"
#include "readiness/ubuntu_detection.h"

namespace kestrova::readiness {

// The prerequisite check and the setup wizard of a Windows PC: WSL 2, Ubuntu under WSL and
// Docker Desktop, which it tries to start when it is installed but not running. Both flows run on
// the caller's thread and tell everything through the report.
class WindowsReadiness {
  public:
    WindowsReadiness(ReadinessReport& report, std::chrono::milliseconds docker_start_pause)
        : report_(report), ubuntu_(report), docker_start_pause_(docker_start_pause) {}

    // One check: the three labels and the verdict. Never fails.
    void check();
    // One wizard run: asks for the WSL features, installs Ubuntu, opens Docker's download page
    // when needed, then starts a new check. Never fails.
    void set_up();

    bool wsl_answers();
    bool docker_running();
    bool docker_installed();
    bool start_docker_desktop();
    UbuntuDetection& ubuntu() { return ubuntu_; }

  private:
    void log(const std::string& message) { report_.log(message); }

    ReadinessReport& report_;
    UbuntuDetection ubuntu_;
    std::chrono::milliseconds docker_start_pause_;
};

}  // namespace kestrova::readiness

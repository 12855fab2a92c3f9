#pragma once

#include <string>

#include "readiness/readiness_report.h"

namespace kestrova::readiness {

// Finds an Ubuntu distribution under WSL by four methods in turn, each through wsl.exe.
class UbuntuDetection {
  public:
    explicit UbuntuDetection(ReadinessReport& report) : report_(report) {}

    // True as soon as one method finds Ubuntu; logs which.
    bool check();
    bool quiet_list();
    bool verbose_list();
    bool distribution_command();
    bool status_and_flags();
    // Logs what three listings print, when WSL answers but no Ubuntu was found.
    void debug_installations();
    static std::string wsl_program();

  private:
    void log(const std::string& message) { report_.log(message); }
    ReadinessReport& report_;
};

}  // namespace kestrova::readiness

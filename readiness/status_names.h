#pragma once

#include <string>

#include "host/platform.h"

// What the three status labels of the System Status frame stand for on each kind of host. The
// labels keep their places and names; on Linux they show what a Linux host needs instead.
namespace kestrova::readiness {

struct StatusNames {
    const char* wsl_status;
    const char* ubuntu_status;
    const char* docker_status;
};

constexpr StatusNames status_names(platform::HostSystem host) {
    if (host == platform::HostSystem::windows) {
        return {"WSL2", "Ubuntu", "Docker"};
    }
    return {"NVIDIA driver", "GPU runtime", "Docker"};
}

inline std::string checking_text(const char* name) {
    return std::string(name) + ": Checking...";
}

}  // namespace kestrova::readiness

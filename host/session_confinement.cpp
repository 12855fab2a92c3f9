/*
 * Turns a session's limits and GPU choice into container start arguments: the resource arguments
 * come first, then a drop of every capability followed by one add-back per listed capability, and
 * the GPU choice's value is carried over unchanged.
 */
#include "host/session_confinement.h"

namespace kestrova::host {

const std::vector<std::string>& session_capabilities() {
    static const std::vector<std::string> capabilities{
        "AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "KILL", "SETGID", "SETUID", "SYS_CHROOT",
    };
    return capabilities;
}

std::vector<std::string> capability_arguments() {
    // The drop word leads and each listed name adds one word, so the eight names give nine words
    // in all.
    std::vector<std::string> arguments{"--cap-drop=ALL"};
    for (const auto& capability : session_capabilities()) {
        arguments.push_back("--cap-add=" + capability);
    }
    return arguments;
}

ContainerOptions confined_options(const SessionLimits& limits, const GpuChoice& gpu) {
    ContainerOptions options;
    options.arguments = resource_arguments(limits);
    const auto capabilities = capability_arguments();
    options.arguments.insert(options.arguments.end(), capabilities.begin(), capabilities.end());
    options.gpus = gpu.gpus_value;
    return options;
}

}  // namespace kestrova::host

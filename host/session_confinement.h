#pragma once

#include <string>
#include <vector>

#include "host/container_options.h"
#include "host/gpu_selection.h"
#include "host/session_limits.h"

// How a session container is fenced in apart from its network: resource limits, capabilities,
// and which one GPU it may have.
namespace kestrova::host {

// Every capability dropped, then only these added back: what sshd (privilege separation,
// chroot, the login's user switch, tty ownership, audit records), chpasswd and sudo need, plus
// what root inside the container needs for its own files and processes (apt, kill). Raw
// sockets (NET_RAW), device nodes, file capabilities and the rest stay dropped.
const std::vector<std::string>& session_capabilities();
std::vector<std::string> capability_arguments();

// Limits, capabilities and the GPU; the network's arguments are added by the isolation guard.
ContainerOptions confined_options(const SessionLimits& limits, const GpuChoice& gpu);

}  // namespace kestrova::host

#pragma once

#include <string>
#include <vector>

#include "readiness/linux_host_probe.h"

// What the owner of a Linux host does, by hand, for each piece that is missing. The agent runs
// none of it: every step needs an administrator, and the owner decides.
namespace kestrova::readiness::linux_host {

struct Advice {
    // A heading line, then the commands for Debian and Ubuntu, one per line.
    std::string message;
    // The documentation page for this piece; empty when there is none to open.
    std::string address;
};

// In the order the pieces build on each other: engine, driver, GPU runtime. Empty when nothing is
// missing.
std::vector<Advice> setup_advice(EngineState engine, bool driver_available,
                                 GpuRuntimeState gpu_runtime);

}  // namespace kestrova::readiness::linux_host

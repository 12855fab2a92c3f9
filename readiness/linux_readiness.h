#pragma once

#include "readiness/linux_host_probe.h"

namespace kestrova {

class AgentGUI;

namespace readiness {

// The prerequisite check and the setup wizard of a Linux host. The engine is the one thing a
// session needs; the NVIDIA driver and the GPU runtime only decide whether sessions get the GPU.
// Both flows run on the caller's background thread and reach the window only through posts.
class LinuxReadiness {
  public:
    explicit LinuxReadiness(AgentGUI& gui);

    // One check: the three labels, the verdict in prereq_ok, and the login controls or the
    // Setup Environment button. Never fails.
    void check();
    // One wizard run: logs the commands for each missing piece and opens its page, runs nothing
    // as an administrator, then starts a new check. Never fails.
    void set_up();

  private:
    struct HostState {
        linux_host::EngineAnswer engine;
        linux_host::DriverAnswer driver;
        linux_host::GpuRuntimeAnswer gpu_runtime;
    };
    HostState probe();
    void report(const HostState& host);

    AgentGUI& gui_;
};

}  // namespace readiness
}  // namespace kestrova

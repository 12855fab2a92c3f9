#pragma once

#include "readiness/linux_host_probe.h"
#include "readiness/readiness_report.h"

namespace kestrova::readiness {

// The prerequisite check and the setup wizard of a Linux host. The engine is the one thing a
// session needs; the NVIDIA driver and the GPU runtime only decide whether sessions get the GPU.
// Both flows run on the caller's thread and tell everything through the report.
class LinuxReadiness {
  public:
    explicit LinuxReadiness(ReadinessReport& report) : report_(report) {}

    // One check: the three labels and the verdict. Never fails.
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

    ReadinessReport& report_;
};

}  // namespace kestrova::readiness

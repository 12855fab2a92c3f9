#pragma once

#include <optional>
#include <string>
#include <vector>

class QSettings;

// What an owner lets one session container use, and how it is fenced in. Values come from the
// owner's settings; defaults are derived from the machine the engine runs on (on Windows the
// engine's virtual machine, not the PC itself, which is why the figures come from the engine).
namespace kestrova::host {

struct MachineResources {
    long long memory_mib = 0;
    int cpu_count = 0;
};

// MemTotal and NCPU of "docker info" as JSON; unset when the text does not hold both.
std::optional<MachineResources> parse_engine_resources(const std::string& info_json);
// Asks the engine; unset when it cannot be asked or does not answer.
std::optional<MachineResources> engine_resources();

struct SessionLimits {
    long long memory_mib = 0;  // no swap beyond it
    int cpus = 1;
    int pids = 4096;
    long long shm_mib = 1024;  // /dev/shm, which ML frameworks' data loaders fill
    int log_max_size_mib = 10;
    int log_max_files = 3;
    long long disk_gib = 50;  // the container's writable layer
    // Index or UUID as nvidia-smi lists it; empty: the first GPU it lists.
    std::string gpu_device;
    // Off is the owner's deliberate choice: sessions then reach whatever the machine reaches.
    bool network_isolation = true;
    // IPv4 address of the one resolver containers may ask; empty: the engine host's own resolvers.
    std::string dns_resolver;
};

// Memory: all but a reserve for the owner (a quarter, at least 2 GiB; half on a small machine);
// CPUs: all but one, at least one; /dev/shm: 2 GiB at most, never more than half the memory.
SessionLimits default_limits(const MachineResources& machine);

// One clear sentence per value the machine cannot give or that makes no sense; empty when all
// values can be used.
std::vector<std::string> validation_errors(const SessionLimits& limits,
                                           const MachineResources& machine);

// Values missing from the settings (or not numbers) are taken from `defaults`.
SessionLimits load_limits(QSettings& settings, const SessionLimits& defaults);
void save_limits(QSettings& settings, const SessionLimits& limits);

// The "docker run" options for memory, CPUs, processes, /dev/shm and log rotation.
std::vector<std::string> resource_arguments(const SessionLimits& limits);

}  // namespace kestrova::host

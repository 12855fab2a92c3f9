#pragma once

#include <string>

#include "host/process_runner.h"

namespace kestrova {

// What the machine's GPU is, as far as the probes could tell.
struct GpuDescription {
    std::string name = "Unknown GPU";
    long long vram_gb = 0;  // whole GB of 1024 MiB, rounded down; never negative
    int cuda_cores = 0;     // never measured
    std::string driver_version = "Unknown";
};

struct SystemDescription {
    std::string os;        // one line
    std::string hostname;  // "Unknown" when it cannot be read
};

// Runs a probe command and gives its standard output, trimmed, when it exits with code 0; empty
// text in every other case (not found, cannot start, timed out, not text, any other exit code).
std::string run_cmd(const process::Command& command, int time_limit_seconds = 8);

// Asks nvidia-smi (only when it is on the search path), then the CIM query through PowerShell,
// then wmic; the first that answers wins. Never fails: falls back to the defaults above.
GpuDescription detect_gpu_info();

// Whether detection finds an NVIDIA GPU: nvidia-smi is on the search path and answers its query
// with a GPU line (the first probe of detect_gpu_info).
bool nvidia_gpu_detected();

// Never fails: falls back to the platform identifier and "Unknown".
SystemDescription detect_system_info();

}  // namespace kestrova

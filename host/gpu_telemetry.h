#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host/process_runner.h"

// What the GPU is doing now, read for a session's metrics reports.
namespace kestrova::host {

struct GpuFigures {
    int gpu_utilization = 50;     // percent
    int memory_utilization = 30;  // percent
    int temperature = 60;         // degrees Celsius
};

// What a report carries for a figure that cannot be read.
inline constexpr GpuFigures fixed_gpu_figures{};

// Reports leave every 2 seconds; a hung nvidia-smi may hold one up this long, no longer.
inline constexpr std::chrono::seconds telemetry_time_limit{5};

// The query: the first answer line belongs to the GPU that detection and registration describe.
const process::Command& telemetry_query();

// The figures in nvidia-smi's answer to the query (first line only). A figure that is not a plain
// whole number ("[N/A]", "[Not Supported]", garbage, a percentage above 100, missing) keeps its
// fixed value; the others are used.
GpuFigures parse_gpu_figures(std::string_view answer);

// Reads the GPU for one session's reports. When nvidia-smi is missing, fails or hangs, the fixed
// figures stand in, and the reason is handed once to `on_unavailable` (later failures of the
// same session are not repeated).
class GpuTelemetry {
  public:
    using UnavailableSink = std::function<void(const std::string& reason)>;

    explicit GpuTelemetry(UnavailableSink on_unavailable);

    // Never fails.
    GpuFigures read();

  private:
    void report_unavailable(const std::string& reason);

    UnavailableSink on_unavailable_;
    bool reported_ = false;
};

}  // namespace kestrova::host

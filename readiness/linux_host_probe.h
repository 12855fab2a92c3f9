#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/process_runner.h"

// What a Linux host offers for sessions: a Docker engine this user may reach, the NVIDIA driver,
// and a way for the engine to give containers the GPU. Only the engine is needed; without the
// other two, sessions run without the GPU.
namespace kestrova::readiness::linux_host {

enum class EngineState {
    running,
    not_installed,  // no Docker client on the search path
    no_access,      // the engine's socket refused this user
    not_running,    // the client found no engine that answers
};

struct EngineAnswer {
    EngineState state = EngineState::not_running;
    // The engine's version when running, else what the client said went wrong.
    std::string detail;
    // The engine's own description ("docker info" as JSON); null unless running.
    nlohmann::json info;
};

struct DriverAnswer {
    bool available = false;
    // One "name, driver version" line per GPU, or why nvidia-smi did not answer.
    std::string detail;
};

enum class GpuRuntimeState { available, missing, unknown };

struct GpuRuntimeAnswer {
    GpuRuntimeState state = GpuRuntimeState::unknown;
    // How the engine offers the GPU: "the nvidia runtime", or the CDI devices found.
    std::string detail;
};

// Reads the directory's CDI device files (.json, .yaml, .yml), as (path, content); tests give
// their own.
using SpecFileReader =
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& directory)>;

// The command that asks the NVIDIA driver for each GPU's name and driver version.
process::Command driver_query_command();

// Classifies what the engine query gave: a result, or the failure that stopped it.
EngineAnswer read_engine_answer(const process::RunResult& result);
EngineAnswer read_engine_failure(const process::ProcessError& error);
DriverAnswer read_driver_answer(const process::RunResult& result);
DriverAnswer read_driver_failure(const process::ProcessError& error);

// Whether a running engine can give containers the GPU: its runtimes include "nvidia", or it has
// CDI enabled and knows an NVIDIA GPU device (listed by the engine, or in a device file of one of
// its CDI directories).
GpuRuntimeAnswer find_gpu_runtime(const EngineAnswer& engine, const SpecFileReader& read_specs);

// Runs the queries on this machine.
EngineAnswer probe_engine(const std::string& docker_client);
DriverAnswer probe_driver();
std::vector<std::pair<std::string, std::string>> read_spec_files(const std::string& directory);

}  // namespace kestrova::readiness::linux_host

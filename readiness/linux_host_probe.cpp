/*
 * Turns the JSON output of "docker info" and the output of nvidia-smi into answers for the
 * readiness checks, and runs those queries on this machine. The read_ functions classify either a
 * finished run or the ProcessError that stopped it, so tests can feed them results directly.
 * probe_engine and probe_driver only run the command and pass its outcome on. find_gpu_runtime
 * works from a running engine's parsed info. It reads CDI spec files through the given reader only
 * when the engine lists no GPU device itself.
 */
#include "readiness/linux_host_probe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/docker_commands.h"
#include "readiness/detection_text.h"
#include "readiness/readiness_commands.h"

namespace kestrova::readiness::linux_host {
namespace {

using namespace std::chrono_literals;

// "docker info" asks the engine for more than "version" does, so it gets a little longer.
constexpr auto engine_info_time_limit = 10s;
constexpr auto driver_query_time_limit = 8s;
// Prefix of CDI device names for NVIDIA GPUs; it is matched against device IDs and searched for
// anywhere in spec file content.
constexpr const char* gpu_device_kind = "nvidia.com/gpu";

// ASCII lower-casing through std::tolower, which is enough for finding "permission denied".
std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A text field of the engine's description; empty when missing or of another kind, since
// engines of other versions shape their answer differently.
std::string text_field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string first_line(const std::string& text) {
    const auto lines = non_empty_trimmed_lines(text);
    return lines.empty() ? std::string() : lines.front();
}

// The client's complaint decides between "may not" and "cannot": the socket's permission
// error is the one that a group membership fixes.
EngineAnswer engine_refusal(const std::string& complaint) {
    EngineAnswer answer;
    answer.state = lower_case(complaint).find("permission denied") != std::string::npos
                       ? EngineState::no_access
                       : EngineState::not_running;
    answer.detail = first_line(complaint);
    if (answer.detail.empty()) {
        answer.detail = "the Docker client found no engine";
    }
    return answer;
}

// Joins the string entries of ServerErrors, one per line, and skips other entries; an empty result
// means no server error.
std::string server_errors(const nlohmann::json& info) {
    std::string errors;
    const auto found = info.find("ServerErrors");
    if (found == info.end() || !found->is_array()) {
        return errors;
    }
    for (const auto& error : *found) {
        if (error.is_string()) {
            errors += error.get<std::string>() + "\n";
        }
    }
    return errors;
}

bool offers_nvidia_runtime(const nlohmann::json& info) {
    const auto runtimes = info.find("Runtimes");
    return runtimes != info.end() && runtimes->is_object() && runtimes->contains("nvidia");
}

// Keeps only devices whose Source is "cdi" and whose ID starts with the GPU kind, e.g.
// "nvidia.com/gpu=0"; other devices are ignored.
std::vector<std::string> listed_cdi_gpus(const nlohmann::json& info) {
    std::vector<std::string> devices;
    const auto listed = info.find("DiscoveredDevices");
    if (listed == info.end() || !listed->is_array()) {
        return devices;
    }
    for (const auto& device : *listed) {
        if (!device.is_object()) {
            continue;
        }
        const std::string source = text_field(device, "Source");
        const std::string id = text_field(device, "ID");
        if (source == "cdi" && id.starts_with(gpu_device_kind)) {
            devices.push_back(id);
        }
    }
    return devices;
}

std::vector<std::string> cdi_spec_directories(const nlohmann::json& info) {
    std::vector<std::string> directories;
    const auto listed = info.find("CDISpecDirs");
    if (listed == info.end() || !listed->is_array()) {
        return directories;
    }
    for (const auto& directory : *listed) {
        if (directory.is_string()) {
            directories.push_back(directory.get<std::string>());
        }
    }
    return directories;
}

// Decided by the name's ending alone, and case-sensitively, so "gpu.JSON" does not count.
bool is_spec_file(const std::string& path) {
    for (const char* suffix : {".json", ".yaml", ".yml"}) {
        if (path.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

process::Command driver_query_command() {
    return {"nvidia-smi", "--query-gpu=name,driver_version", "--format=csv,noheader"};
}

EngineAnswer read_engine_answer(const process::RunResult& result) {
    // When standard error is empty, the complaint is taken from standard output instead.
    if (result.exit_code != 0) {
        return engine_refusal(result.standard_error.empty() ? result.standard_output
                                                            : result.standard_error);
    }
    nlohmann::json info = nlohmann::json::parse(result.standard_output, nullptr, false);
    if (!info.is_object()) {
        // The engine answered, but not in the form asked for: running, with nothing known of
        // its runtimes.
        info = nlohmann::json::object();
    }
    // Some clients still end with 0 when the engine part of the answer failed.
    if (const std::string errors = server_errors(info); !errors.empty()) {
        return engine_refusal(errors);
    }
    EngineAnswer answer;
    answer.state = EngineState::running;
    // Empty when the field is missing, as text_field gives it; the state is still running.
    answer.detail = text_field(info, "ServerVersion");
    answer.info = std::move(info);
    return answer;
}

EngineAnswer read_engine_failure(const process::ProcessError& error) {
    EngineAnswer answer;
    // Only a missing program means not installed; any other kind of failure counts as not running.
    answer.state = error.kind() == process::ProcessError::Kind::not_found
                       ? EngineState::not_installed
                       : EngineState::not_running;
    answer.detail = error.what();
    return answer;
}

DriverAnswer read_driver_answer(const process::RunResult& result) {
    DriverAnswer answer;
    // Exit code 0 with no lines still means unavailable. Lines join with "; ", so two GPUs give
    // "A, 550.1; B, 550.1".
    if (result.exit_code == 0) {
        const auto lines = non_empty_trimmed_lines(result.standard_output);
        answer.available = !lines.empty();
        for (const std::string& line : lines) {
            answer.detail += (answer.detail.empty() ? "" : "; ") + line;
        }
        if (!answer.available) {
            answer.detail = "nvidia-smi listed no GPU";
        }
        return answer;
    }
    // nvidia-smi explains a missing kernel module on its standard output.
    answer.detail = first_line(result.standard_output);
    if (answer.detail.empty()) {
        answer.detail = first_line(result.standard_error);
    }
    if (answer.detail.empty()) {
        answer.detail = "nvidia-smi ended with exit code " + std::to_string(result.exit_code);
    }
    return answer;
}

DriverAnswer read_driver_failure(const process::ProcessError& error) {
    DriverAnswer answer;
    answer.detail = error.kind() == process::ProcessError::Kind::not_found
                        ? std::string("nvidia-smi is not installed")
                        : std::string(error.what());
    return answer;
}

GpuRuntimeAnswer find_gpu_runtime(const EngineAnswer& engine, const SpecFileReader& read_specs) {
    GpuRuntimeAnswer answer;
    // An engine that is not running leaves the state unknown rather than missing, since nothing
    // could be asked of it.
    if (engine.state != EngineState::running) {
        return answer;
    }
    if (offers_nvidia_runtime(engine.info)) {
        answer.state = GpuRuntimeState::available;
        answer.detail = "the nvidia runtime";
        return answer;
    }
    std::vector<std::string> devices = listed_cdi_gpus(engine.info);
    // Engines that do not list their CDI devices still name the directories they read them from
    // (only when CDI is enabled).
    for (const std::string& directory : cdi_spec_directories(engine.info)) {
        if (!devices.empty()) {
            break;
        }
        // Each file whose content mentions the GPU kind anywhere counts, and its path is reported
        // as the device.
        for (const auto& [path, content] : read_specs(directory)) {
            if (content.find(gpu_device_kind) != std::string::npos) {
                devices.push_back(path);
            }
        }
    }
    if (devices.empty()) {
        answer.state = GpuRuntimeState::missing;
        return answer;
    }
    answer.state = GpuRuntimeState::available;
    // Two listed devices give "CDI devices (nvidia.com/gpu=0, nvidia.com/gpu=1)".
    answer.detail = "CDI devices (";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        answer.detail += (i == 0 ? "" : ", ") + devices[i];
    }
    answer.detail += ")";
    return answer;
}

// A query that ran, whatever its exit code, goes to read_engine_answer; one that could not run or
// finish goes to read_engine_failure.
EngineAnswer probe_engine(const std::string& docker_client) {
    try {
        return read_engine_answer(
            run_captured(docker::engine_info_json(docker_client), engine_info_time_limit));
    } catch (const process::ProcessError& error) {
        return read_engine_failure(error);
    }
}

DriverAnswer probe_driver() {
    try {
        return read_driver_answer(run_captured(driver_query_command(), driver_query_time_limit));
    } catch (const process::ProcessError& error) {
        return read_driver_failure(error);
    }
}

std::vector<std::pair<std::string, std::string>> read_spec_files(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;
    try {
        // A directory that does not exist (the usual case for one of the two) holds no device file.
        std::error_code missing;
        // The error_code form reports a missing directory through missing and yields no entries
        // instead of throwing. The loop itself can still throw, and the catch handles that.
        for (const auto& entry : std::filesystem::directory_iterator(directory, missing)) {
            const std::string path = entry.path().string();
            // is_regular_file follows symbolic links, so a link to a spec file counts.
            if (!entry.is_regular_file() || !is_spec_file(path)) {
                continue;
            }
            // The whole file is read into memory; a file that cannot be opened gives empty
            // content.
            std::ifstream stream(entry.path());
            std::ostringstream content;
            content << stream.rdbuf();
            files.emplace_back(path, content.str());
        }
    } catch (const std::filesystem::filesystem_error&) {
        // A directory that cannot be read offers no device; what was read so far stands.
    }
    return files;
}

}  // namespace kestrova::readiness::linux_host

/*
 * Caps or watches the disk a session container writes. Reading the engine's info as JSON decides
 * whether a size option can be given at start. Where it cannot, measure_layers asks "docker
 * inspect --size" for every container at once, over_limit keeps the layers larger than the limit,
 * and enforce_disk_limit pauses each of those and returns one log line per container. Every docker
 * call goes through run_docker with a 60-second limit.
 */
#include "host/session_disk.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "host/docker_commands.h"
#include "host/process_runner.h"

namespace kestrova::host {
namespace {

constexpr auto disk_command_time_limit = std::chrono::seconds(60);
constexpr double bytes_per_gib = 1024.0 * 1024.0 * 1024.0;

// The session client's words come first, so callers pass only docker's subcommand and its
// arguments.
process::RunResult run_docker(const process::Command& arguments) {
    process::Command command{docker::session_client};
    command.insert(command.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.time_limit = disk_command_time_limit;
    return process::run(command, options);
}

// Fixed notation with precision 2 gives two decimals: 5368709120 bytes becomes "5.00 GiB".
std::string gib_text(long long bytes) {
    std::ostringstream text;
    text.precision(2);
    text << std::fixed << static_cast<double>(bytes) / bytes_per_gib << " GiB";
    return text.str();
}

}  // namespace

bool storage_quota_supported(const std::string& info_json) {
    // Invalid JSON yields a non-object here, which answers false.
    const auto info = nlohmann::json::parse(info_json, nullptr, false);
    if (!info.is_object() || !info.contains("Driver") || !info["Driver"].is_string()) {
        return false;
    }
    const auto driver = info["Driver"].get<std::string>();
    if (driver == "btrfs" || driver == "zfs") {
        return true;
    }
    if (driver != "overlay2" || !info.contains("DriverStatus") ||
        !info["DriverStatus"].is_array()) {
        return false;
    }
    // The first "Backing Filesystem" pair decides; overlay2 on any other filesystem, or with no
    // such pair, answers false.
    for (const auto& pair : info["DriverStatus"]) {
        if (pair.is_array() && pair.size() == 2 && pair[0] == "Backing Filesystem") {
            return pair[1] == "xfs";
        }
    }
    return false;
}

bool engine_storage_quota_supported() {
    try {
        const auto result = run_docker({"info", "--format", "{{json .}}"});
        return result.exit_code == 0 && storage_quota_supported(result.standard_output);
    } catch (const process::ProcessError&) {
        return false;
    }
}

std::vector<std::string> disk_arguments(long long disk_gib) {
    // 20 becomes the single word "--storage-opt=size=20G".
    return {"--storage-opt=size=" + std::to_string(disk_gib) + "G"};
}

std::vector<LayerUsage> parse_layer_usage(const std::string& text) {
    std::vector<LayerUsage> usage;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        // A line needs two tabs; the size is everything after the second one.
        if (second == std::string::npos) {
            continue;
        }
        try {
            std::size_t used = 0;
            const std::string size = line.substr(second + 1);
            const long long bytes = std::stoll(size, &used);
            // std::stoll stops at the first non-digit, so a size counts only when nothing or just
            // a CRLF's "\r" is left: "1024\r" passes and "12abc" does not. Text with no number or
            // out of range throws and is caught below.
            if (used == size.size() || size.substr(used) == "\r") {
                std::string name = line.substr(first + 1, second - first - 1);
                // Docker prints names with a leading slash, so "/sess-ab" becomes "sess-ab".
                if (!name.empty() && name.front() == '/') {
                    name.erase(0, 1);
                }
                usage.push_back({line.substr(0, first), name, bytes});
            }
        } catch (const std::exception&) {
            // not a size: passed over
        }
    }
    return usage;
}

std::vector<LayerUsage> measure_layers(const std::vector<std::string>& containers) {
    if (containers.empty()) {
        return {};
    }
    // The format is the one parse_layer_usage reads, and all the containers go into one call.
    process::Command arguments{"inspect", "--size", "--format", "{{.Id}}\t{{.Name}}\t{{.SizeRw}}"};
    arguments.insert(arguments.end(), containers.begin(), containers.end());
    try {
        // Containers that are gone make the exit code non-zero; the others are still printed.
        return parse_layer_usage(run_docker(arguments).standard_output);
    } catch (const process::ProcessError&) {
        // When docker cannot be run nothing is measured, so that round pauses nothing.
        return {};
    }
}

std::vector<LayerUsage> over_limit(const std::vector<LayerUsage>& usage, long long limit_bytes) {
    std::vector<LayerUsage> over;
    for (const auto& layer : usage) {
        // Only sizes strictly above the limit count; a layer exactly at the limit is left alone.
        if (layer.bytes > limit_bytes) {
            over.push_back(layer);
        }
    }
    return over;
}

std::vector<std::string> enforce_disk_limit(const std::vector<std::string>& containers,
                                            long long limit_bytes) {
    std::vector<std::string> lines;
    for (const auto& layer : over_limit(measure_layers(containers), limit_bytes)) {
        const std::string what = "[WARNING] Session container " + layer.name + " has written " +
                                 gib_text(layer.bytes) + ", over the limit of " +
                                 gib_text(limit_bytes);
        bool paused = false;
        try {
            // A refused pause and a docker that cannot be run both give the "could not be paused"
            // line, so each container over the limit is still reported.
            paused = run_docker({"pause", layer.container_id}).exit_code == 0;
        } catch (const process::ProcessError&) {
        }
        lines.push_back(what + (paused ? ": paused, so that it writes nothing more"
                                       : ": it could not be paused"));
    }
    return lines;
}

}  // namespace kestrova::host

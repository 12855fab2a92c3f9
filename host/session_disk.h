#pragma once

#include <string>
#include <vector>

// The disk a session may fill. Where the engine can cap a container's writable layer, the cap is
// a start option; elsewhere the agent measures the layers from time to time and pauses a
// container that went over, so that it writes nothing more.
namespace kestrova::host {

// From "docker info" as JSON: "--storage-opt size=" works with btrfs and zfs, and with overlay2
// on xfs (which also needs project quotas; a start that fails for want of them says so).
bool storage_quota_supported(const std::string& info_json);
// Asks the engine; false when it cannot be asked.
bool engine_storage_quota_supported();
std::vector<std::string> disk_arguments(long long disk_gib);

struct LayerUsage {
    std::string container_id;
    std::string name;
    long long bytes = 0;
};

// Lines "{id}\t{name}\t{size}" as "docker inspect --size" prints them with the format used here.
std::vector<LayerUsage> parse_layer_usage(const std::string& text);
// The writable layers of these containers (ids or names); containers that are gone are left out.
std::vector<LayerUsage> measure_layers(const std::vector<std::string>& containers);
std::vector<LayerUsage> over_limit(const std::vector<LayerUsage>& usage, long long limit_bytes);

// Measures, and pauses each container over the limit. One log line per container paused (or
// that could not be paused); empty when all are within the limit.
std::vector<std::string> enforce_disk_limit(const std::vector<std::string>& containers,
                                            long long limit_bytes);

}  // namespace kestrova::host

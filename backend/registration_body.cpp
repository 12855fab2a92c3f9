/*
 * Builds the GPU record sent at registration and the location text that goes in it, falling back
 * step by step from the place's label to coordinates, then to the host name, then to "Unknown".
 */
#include "backend/registration_body.h"

#include "backend/json_rules.h"

namespace kestrova {

std::string location_text(const std::optional<GeoLocation>& location,
                          const SystemDescription& system) {
    // A non-empty label wins even when coordinates are also present.
    if (location && location->label && !location->label->empty()) {
        return *location->label;
    }
    // Both coordinates must be non-empty; their two texts are joined with a comma and no space.
    if (location && !json_rules::is_empty_value(location->lat) &&
        !json_rules::is_empty_value(location->lon)) {
        return json_rules::plain_text(location->lat) + "," + json_rules::plain_text(location->lon);
    }
    if (!system.hostname.empty()) {
        return system.hostname;
    }
    return "Unknown";
}

nlohmann::ordered_json registration_body(const nlohmann::json& host_id, const GpuDescription& gpu,
                                         const SystemDescription& system,
                                         const std::optional<GeoLocation>& location, int price) {
    // ordered_json keeps insertion order, so the fields go out in the order they are assigned
    // below.
    nlohmann::ordered_json body;
    // A null host_id is still written, so the host key is always present.
    body["host"] = host_id.is_null() ? nlohmann::json(nullptr) : host_id;
    body["gpu_name"] = gpu.name.empty() ? "Unknown GPU" : gpu.name;
    // gpu_name and gpu_model both carry the detected name; only their fallbacks differ.
    body["gpu_model"] = gpu.name.empty() ? "Unknown" : gpu.name;
    body["gpu_memory"] = gpu.vram_gb;
    body["gpu_price"] = price;
    body["gpu_availability"] = true;
    body["gpu_location"] = location_text(location, system);
    return body;
}

}  // namespace kestrova

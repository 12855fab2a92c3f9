#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/geolocation.h"
#include "host/gpu_detection.h"

namespace kestrova {

// The location sent with a GPU: the place's name, else "{lat},{lon}", else the host name, else
// "Unknown". Never empty.
std::string location_text(const std::optional<GeoLocation>& location,
                          const SystemDescription& system);

// The GPU record that registration sends, fields in the order the backend documents them.
// `host_id` is null when the owner has no host profile.
nlohmann::ordered_json registration_body(const nlohmann::json& host_id, const GpuDescription& gpu,
                                         const SystemDescription& system,
                                         const std::optional<GeoLocation>& location, int price);

}  // namespace kestrova

#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrova {

// Where the machine's public address places it.
struct GeoLocation {
    nlohmann::json lat;  // a number or text, as the answering service gave it
    nlohmann::json lon;
    std::optional<std::string> label;  // "{city}, {country}" when the service named both
};

// Asks the three IP-geolocation services in turn (base URLs: scheme and host, no path) and gives
// the first position found, or nothing. Never fails. `ca_file`, when not empty, names the
// certificate authorities to trust instead of the system's; verification itself is always on.
std::optional<GeoLocation> get_geo_location(const std::array<std::string, 3>& service_urls,
                                            const std::string& ca_file = {});

}  // namespace kestrova

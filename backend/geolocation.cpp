/*
 * Finds the machine's position by asking up to three IP-geolocation services in order, each with a
 * six-second limit. ask fetches one service and turns every failure into nothing. Each reader maps
 * its service's own field names into a Reading, and located turns that into a GeoLocation. The
 * first service whose answer yields a position wins, so a later service is asked only when the
 * earlier ones failed or gave none.
 */
#include "backend/geolocation.h"

#include <exception>
#include <vector>

#include "backend/http_client.h"
#include "backend/json_rules.h"

namespace kestrova {
namespace {

constexpr long geo_time_limit_seconds = 6;

// Uses the backend's idea of empty, so null, empty text and the number 0 all count as not given.
bool is_set(const nlohmann::json& value) {
    return !json_rules::is_empty_value(value);
}

// The field `key` of an object, or null when there is no such field.
const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    static const nlohmann::json absent;
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

// The first of the keys whose value is set, or null.
nlohmann::json first_set(const nlohmann::json& answer, std::initializer_list<const char*> keys) {
    // Keys are tried in the order given: with both "latitude" and "lat" set, "latitude" wins.
    for (const char* key : keys) {
        if (is_set(field(answer, key))) {
            return field(answer, key);
        }
    }
    return nullptr;
}

struct Reading {
    nlohmann::json lat;
    nlohmann::json lon;
    nlohmann::json city;
    nlohmann::json country;
};

std::optional<GeoLocation> located(const Reading& reading) {
    // Both coordinates are required. City and country only decide whether a label is made, so a
    // position with just one of them has no label.
    if (!is_set(reading.lat) || !is_set(reading.lon)) {
        return std::nullopt;
    }
    GeoLocation location{reading.lat, reading.lon, std::nullopt};
    if (is_set(reading.city) && is_set(reading.country)) {
        location.label =
            json_rules::plain_text(reading.city) + ", " + json_rules::plain_text(reading.country);
    }
    return location;
}

std::optional<GeoLocation> read_first_service(const nlohmann::json& answer) {
    return located({first_set(answer, {"latitude", "lat"}), first_set(answer, {"longitude", "lon"}),
                    field(answer, "city"), first_set(answer, {"country_name", "country"})});
}

// `loc` is "{lat},{lon}"; the pieces are taken as they stand.
std::optional<GeoLocation> read_second_service(const nlohmann::json& answer) {
    const nlohmann::json& loc = field(answer, "loc");
    if (!is_set(loc) || !loc.is_string()) {
        return std::nullopt;
    }
    std::vector<std::string> pieces;
    const auto& text = loc.get_ref<const std::string&>();
    std::string::size_type start = 0;
    // Splits on every comma. "27.7,85.3" gives two pieces, while "1,2,3" gives three and text with
    // no comma gives one; both of those are refused below.
    for (auto comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(text.substr(start));
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    return located({pieces[0], pieces[1], field(answer, "city"), field(answer, "country")});
}

std::optional<GeoLocation> read_third_service(const nlohmann::json& answer) {
    return located({field(answer, "latitude"), field(answer, "longitude"), field(answer, "city"),
                    field(answer, "country")});
}

// The service's JSON object, or nothing for any failure: no connection, an expired time limit,
// a status other than 200, a body that is not a JSON object.
std::optional<nlohmann::json> ask(const std::string& url, const std::string& ca_file) {
    http::Request request;
    request.url = url;
    request.time_limit_seconds = geo_time_limit_seconds;
    request.ca_file = ca_file;
    try {
        const http::Response response = http::perform(request);
        if (response.status != 200) {
            return std::nullopt;
        }
        // Parsing without exceptions yields a discarded value on bad JSON, which is not an object
        // and so is refused here.
        auto answer = nlohmann::json::parse(response.body, nullptr, false);
        if (!answer.is_object()) {
            return std::nullopt;
        }
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<GeoLocation> get_geo_location(const std::array<std::string, 3>& service_urls,
                                            const std::string& ca_file) {
    using Reader = std::optional<GeoLocation> (*)(const nlohmann::json&);
    // Each path is appended to the base URL at the same index, so the order of service_urls must
    // match this table.
    const std::array<std::pair<const char*, Reader>, 3> services = {{
        {"/json/", &read_first_service},
        {"/json", &read_second_service},
        {"/", &read_third_service},
    }};
    for (std::size_t i = 0; i < services.size(); ++i) {
        const auto& [path, read] = services[i];
        // A service that fails, or answers without a usable position, falls through to the next
        // one.
        if (const auto answer = ask(service_urls[i] + path, ca_file)) {
            if (auto location = read(*answer)) {
                return location;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kestrova

/*
 * Applies the backend's JSON conventions: which values count as empty, how a list response is
 * unwrapped, and how a value becomes display text. is_set builds on is_empty_value for fields of a
 * record. list_items puts a shortened dump of any unexpected body into its error.
 */
#include "backend/json_rules.h"

#include <array>
#include <charconv>

namespace kestrova::json_rules {

bool is_empty_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return true;
        case nlohmann::json::value_t::boolean:
            return !value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>() == 0;
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>() == 0;
        case nlohmann::json::value_t::number_float:
            // Both 0.0 and -0.0 compare equal to 0.0, so either counts as empty.
            return value.get<double>() == 0.0;
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::binary:
            return value.empty();
        case nlohmann::json::value_t::discarded:
            // A discarded value is what a failed non-throwing parse leaves, so it counts as empty.
            return true;
    }
    return true;
}

bool is_set(const nlohmann::json& record, const std::string& field) {
    if (!record.is_object()) {
        return false;
    }
    const auto found = record.find(field);
    return found != record.end() && !is_empty_value(*found);
}

namespace {
std::string shape_of(const nlohmann::json& body) {
    std::string text = body.dump();
    constexpr std::size_t shown = 200;
    // Long bodies are cut to their first 200 characters plus "...", keeping the error text short.
    if (text.size() > shown) {
        text = text.substr(0, shown) + "...";
    }
    return text;
}
}  // namespace

nlohmann::json list_items(const nlohmann::json& body) {
    if (body.is_array()) {
        return body;
    }
    if (body.is_object()) {
        if (body.empty()) {
            return nlohmann::json::array();
        }
        const auto results = body.find("results");
        // A "results" that is null or not an array falls through to the error.
        if (results != body.end() && results->is_array()) {
            return *results;
        }
    }
    throw ListShapeError("Expected a JSON list or an object with 'results', got: " +
                         shape_of(body));
}

std::string plain_text(const nlohmann::json& value) {
    // Strings are handled first because dump would wrap them in quotes.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        // Shortest form that reads back to the same number, so 8.0 shows as "8".
        std::array<char, 64> buffer{};
        const double number = value.get<double>();
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        if (error == std::errc()) {
            return std::string(buffer.data(), end);
        }
    }
    // Integers, booleans, null, arrays and objects come out as compact JSON, so 8 gives "8" and
    // true gives "true".
    return value.dump();
}

}  // namespace kestrova::json_rules

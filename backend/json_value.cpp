/*
 * Three helpers over nlohmann::json values: a truthiness test, a lookup that never throws, and a
 * text form for display. field and is_set work as a pair: a missing key comes back as a shared
 * null, and is_set counts that null as not set.
 */
#include "backend/json_value.h"

#include <array>
#include <charconv>

namespace kestrova {

// Decides by the stored type, not by conversion, so an integer 0 and a float 0.0 are both unset,
// while the string "0" is set.
bool is_set(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return false;
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<long long>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return value.get<unsigned long long>() != 0;
        case nlohmann::json::value_t::number_float:
            return value.get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::binary:
            return !value.empty();
    }
    // Reached only for a type value outside the listed cases, and such a value counts as unset.
    return false;
}

const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    // One function-local null is shared by every miss, so the returned reference stays valid after
    // the call.
    static const nlohmann::json absent;
    if (!object.is_object()) {
        return absent;
    }
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

std::string plain_text(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        // Shortest round-trip form; unlike the JSON writer it gives "85" rather than "85.0".
        std::array<char, 64> buffer{};
        // Without a format argument, to_chars gives the shortest text that parses back to the same
        // double, so 85.0 becomes 85 and 27.7172 stays 27.7172; on an error the code falls through
        // to dump().
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value.get<double>());
        if (error == std::errc()) {
            return std::string(buffer.data(), end);
        }
    }
    // Integers, booleans, null, arrays and objects come out as JSON text: true gives true, null
    // gives null, [1] gives [1].
    return value.dump();
}

}  // namespace kestrova

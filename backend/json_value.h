#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrova {

// A field counts as empty when it is missing (a null json), null, false, the number 0, empty
// text, an empty array or an empty object.
bool is_set(const nlohmann::json& value);

// The field `key` of an object, or null when the value is not an object or has no such field.
const nlohmann::json& field(const nlohmann::json& object, const char* key);

// The plain text form of a value: text unchanged, numbers in the shortest decimal form that reads
// back to the same value (27.7172; a whole number without a point), anything else as JSON.
std::string plain_text(const nlohmann::json& value);

}  // namespace kestrova

#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kestrova::json_rules {

// A backend value counts as empty when it is null, false, the number 0, empty text, an empty
// array or an empty object; everything else is set.
bool is_empty_value(const nlohmann::json& value);

// True when `record` is an object holding `field` with a value that is not empty. A missing
// field, or a record that is no object, counts as empty.
bool is_set(const nlohmann::json& record, const std::string& field);

// A list response that has neither accepted shape.
class ListShapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The items of a list response: a bare array, or an object whose `results` holds the array. An
// empty object is an empty list. Any other body throws ListShapeError.
nlohmann::json list_items(const nlohmann::json& body);

// The plain text form of a value: text unchanged, numbers in their shortest form that reads
// back (8, 150.5), anything else as compact JSON.
std::string plain_text(const nlohmann::json& value);

}  // namespace kestrova::json_rules

#pragma once

#include <cstddef>
#include <string>

namespace kestrova::text {

// The first `count` characters (code points) of UTF-8 text, all of it when shorter; a character
// is never cut in two.
std::string first_characters(const std::string& utf8_text, std::size_t count);

}  // namespace kestrova::text

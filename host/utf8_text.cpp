#include "host/utf8_text.h"

namespace kestrova::text {

std::string first_characters(const std::string& utf8_text, std::size_t count) {
    std::size_t end = 0;
    std::size_t characters = 0;
    while (end < utf8_text.size()) {
        // Continuation bytes (10xxxxxx) belong to the character before them.
        const bool starts_character = (static_cast<unsigned char>(utf8_text[end]) & 0xC0) != 0x80;
        if (starts_character && characters++ == count) {
            break;
        }
        ++end;
    }
    return utf8_text.substr(0, end);
}

}  // namespace kestrova::text

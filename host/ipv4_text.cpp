/*
 * Reads dotted IPv4 addresses and address/prefix networks from text, with one shared digit check
 * behind both. parse_ipv4 walks the text part by part and shifts each part into a 32-bit value,
 * first part highest. parse_ipv4_network splits once at the first slash and checks each side with
 * the same rules. Any rejected piece makes the whole result unset.
 */
#include "host/ipv4_text.h"

#include <charconv>

namespace kestrova::host {
namespace {

// A decimal number of at most `digits` digits with no leading zero, no larger than `largest`.
std::optional<unsigned> small_number(const std::string& text, std::size_t digits,
                                     unsigned largest) {
    // Rejects empty text, text that is too long, any non-digit (so signs and blanks too) and a
    // leading zero; a lone "0" still passes.
    if (text.empty() || text.size() > digits ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    // At most three digits reach here, so the value is at most 999 and cannot overflow unsigned.
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > largest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    std::uint32_t address = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part runs to the end of the text, so "1.2.3.4.5" fails because its last part
        // "4.5" holds a dot.
        const auto end = part < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const auto value = small_number(text.substr(start, end - start), 3, 255);
        if (!value) {
            return std::nullopt;
        }
        address = (address << 8) | *value;
        start = end + 1;
    }
    return address;
}

std::optional<std::pair<std::uint32_t, int>> parse_ipv4_network(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const auto address = parse_ipv4(text.substr(0, slash));
    const auto length = small_number(text.substr(slash + 1), 2, 32);
    if (!address || !length) {
        return std::nullopt;
    }
    return std::pair{*address, static_cast<int>(*length)};
}

}  // namespace kestrova::host

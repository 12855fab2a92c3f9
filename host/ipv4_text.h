#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// IPv4 addresses and networks as text, read strictly: values that reach a command line are only
// ever ones that these functions accepted.
namespace kestrova::host {

// "a.b.c.d" with four decimal parts of 0-255 and no leading zeros; unset otherwise.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

// "a.b.c.d/n" with n from 0 to 32; unset otherwise.
std::optional<std::pair<std::uint32_t, int>> parse_ipv4_network(const std::string& text);

}  // namespace kestrova::host

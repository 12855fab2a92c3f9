#pragma once

// The demo owner that the development backend creates at start (with a host profile). Both can
// be changed on its command line; these are the values the README shows.
namespace kestrova::devbackend::demo_account {
inline constexpr const char* email = "demo@kestrova.test";
inline constexpr const char* password = "demo-password";
}  // namespace kestrova::devbackend::demo_account

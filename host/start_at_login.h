#pragma once

#include <string>

class QSettings;

// Starting the program when the owner logs in, hidden: Windows keeps a value under the user's
// Run key, Linux desktops read an XDG autostart entry. Both are per user and need no rights.
namespace kestrova::host {

// The one command-line flag the program reads: start without showing the window.
inline constexpr const char* hidden_start_flag = "--hidden";

// The Run key of the current user and the name of the program's value under it.
inline constexpr const char* run_key_path =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* run_value_name = "Kestrova Compute Agent";

// The Run value's command: the program's path quoted, then the hidden flag.
std::string run_value_text(const std::string& program_path);
bool has_run_value(const QSettings& run_key);
void write_run_value(QSettings& run_key, const std::string& program_path);
void remove_run_value(QSettings& run_key);

// "$XDG_CONFIG_HOME/autostart/kestrova-agent.desktop", or under "~/.config" when the variable
// is unset or not absolute.
std::string autostart_entry_path();
// The whole entry; throws std::invalid_argument for a path no Exec line can hold (a line break).
std::string autostart_entry_text(const std::string& program_path);

// This system's own mechanism. set_start_at_login throws std::runtime_error when the choice
// could not be stored.
bool start_at_login_enabled();
void set_start_at_login(bool enabled, const std::string& program_path);

}  // namespace kestrova::host

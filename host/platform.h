#pragma once

#include <optional>
#include <string>

// The one place that knows which system the program runs on. Everything here compiles and works
// on Windows and on Linux; callers ask instead of testing the system themselves.
namespace kestrova::platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

// Which kind of host the readiness checks and the setup wizard serve: Windows with WSL 2 and
// Docker Desktop, or a Linux machine with its own Docker engine.
enum class HostSystem { windows, linux_host };
inline constexpr HostSystem host_system = is_windows ? HostSystem::windows : HostSystem::linux_host;

// The full path of an executable found on the search path, as the system would look it up.
std::optional<std::string> find_executable(const std::string& name);

// An environment variable of the process; unset when it does not exist.
std::optional<std::string> environment_variable(const char* name);

// False also when the test itself fails.
bool path_exists(const std::string& path);

// The directory that holds the program's main module.
std::string main_module_directory();

// Text that console programs wrote, read strictly in the console's code page (the OEM page on
// Windows, where net.exe and its kind write in it; UTF-8 elsewhere) and returned as UTF-8;
// unset when the bytes are not valid text in it.
std::optional<std::string> decode_console_code_page(const std::string& bytes);

// Where the program writes its files (the session image's Dockerfile). Windows: the user's local
// data folder, "%LOCALAPPDATA%\kestrova-agent", as a standard user cannot write under Program
// Files. Elsewhere the directory that holds the program, except for a program installed by a
// package under /usr, whose directory belongs to the system (and /usr/bin/docker is the Docker
// client itself): it writes into the user's cache directory instead,
// "$XDG_CACHE_HOME/kestrova-agent" or "~/.cache/kestrova-agent".
std::string program_data_directory();
std::string program_data_directory(const std::string& program_directory);

// The platform's text line ending: "\r\n" on Windows, "\n" elsewhere.
const char* text_line_ending();

// Whether an IPv4 TCP socket can be bound to `port` on 127.0.0.1 right now; the socket is closed
// again before the answer; false for a number that is no port (outside 1-65535). Throws
// std::system_error when no socket can be created at all.
bool can_bind_loopback_port(int port);

// Makes the running child `process_id` end when this program ends, however it ends. Windows: the
// child joins a job object that kills its members when the program's last handle to it closes.
// Elsewhere nothing is done here: the process runner asks for a parent-death signal instead.
void end_with_this_program(long long process_id);

// Lets the running process `process_id` bring its window to the front, which Windows allows only
// to the process the user last started or used. Nothing to do elsewhere.
void allow_to_come_to_front(long long process_id);

// "system-release-version" of the operating system, or unset when it cannot be read.
std::optional<std::string> operating_system_description();
// A short identifier of the platform ("win32", "linux", ...).
std::string platform_identifier();
// The machine's host name, or unset when it cannot be read.
std::optional<std::string> host_name();

}  // namespace kestrova::platform

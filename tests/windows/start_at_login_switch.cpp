// Switches the program's start at login on or off through host/start_at_login, as its settings
// do, so that a script can look at the registry in between.
// Usage: start_at_login_switch on PROGRAM_PATH | off
// Prints "enabled" or "disabled" as read back afterwards; exits 2 when it could not be stored.
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/start_at_login.h"

int main(int argc, char** argv) {
    const bool on = argc == 3 && std::strcmp(argv[1], "on") == 0;
    const bool off = argc == 2 && std::strcmp(argv[1], "off") == 0;
    if (!on && !off) {
        std::fputs("usage: start_at_login_switch on PROGRAM_PATH | off\n", stderr);
        return 1;
    }
    try {
        kestrova::host::set_start_at_login(on, on ? argv[2] : "");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "not stored: %s\n", error.what());
        return 2;
    }
    std::puts(kestrova::host::start_at_login_enabled() ? "enabled" : "disabled");
    return 0;
}

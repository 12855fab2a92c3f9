#pragma once

namespace kestrova {

// Ends the program at once with `status`: background threads that sleep or wait on a child end
// with it, and no global or controller is destroyed under a thread that still uses it. Children
// (tunnels) are left running.
[[noreturn]] void end_program_now(int status);

}  // namespace kestrova

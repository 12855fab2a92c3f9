#pragma once

namespace kestrova::testing {

// Whether a process with this id is still running (not ended, not a zombie waiting to be reaped
// counts as running too on Linux).
bool process_is_running(long long pid);

// Ends the process at once; no effect when it has ended.
void kill_process(long long pid);

}  // namespace kestrova::testing

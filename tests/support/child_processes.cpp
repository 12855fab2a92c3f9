/*
 * Checks whether a process id is still live and ends a process forcibly. Windows uses process
 * handles and POSIX uses kill. Each function opens and releases whatever it needs itself.
 */
#include "tests/support/child_processes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>
#endif

namespace kestrova::testing {

#ifdef _WIN32
bool process_is_running(long long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    DWORD exit_code = 0;
    const bool running = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

void kill_process(long long pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}
#else
bool process_is_running(long long pid) {
    // Signal 0 only probes the process. Success, or any failure other than ESRCH (for example
    // EPERM for another user's process), counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void kill_process(long long pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#endif

}  // namespace kestrova::testing

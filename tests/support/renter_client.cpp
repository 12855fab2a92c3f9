/*
 * Logs in to a session container's SSH server as a renter would, with sshpass feeding a password
 * to the real ssh client, and retries until a login succeeds or a minute passes.
 */
#include "tests/support/renter_client.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host/platform.h"

namespace kestrova::testing {

const std::string& real_ssh_client() {
    // A function-local static, so the path is fixed at the first call and later changes to the
    // search path do not move it; /usr/bin/ssh is the fallback.
    static const std::string path = platform::find_executable("ssh").value_or("/usr/bin/ssh");
    return path;
}

process::RunResult renter_login(int port, const std::string& password, const std::string& command,
                                std::chrono::milliseconds time_limit) {
    ::setenv("SSHPASS", password.c_str(), 1);
    process::RunOptions bounded;
    bounded.time_limit = time_limit;
    // The host key is neither checked nor recorded, only password logins are tried, and a single
    // prompt makes a wrong password fail at once instead of asking again.
    return process::run({"sshpass",
                         "-e",
                         real_ssh_client(),
                         "-o",
                         "StrictHostKeyChecking=no",
                         "-o",
                         "UserKnownHostsFile=/dev/null",
                         "-o",
                         "LogLevel=ERROR",
                         "-o",
                         "PreferredAuthentications=password",
                         "-o",
                         "PubkeyAuthentication=no",
                         "-o",
                         "NumberOfPasswordPrompts=1",
                         "-o",
                         "ConnectTimeout=10",
                         "-p",
                         std::to_string(port),
                         "kestuser@127.0.0.1",
                         command},
                        bounded);
}

std::optional<std::string> renter_runs(int port, const std::string& password,
                                       const std::string& command) {
    // Each try may use up to its own 30-second limit, so the last one can end after the minute.
    // Tries are half a second apart.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto result = renter_login(port, password, command);
        if (result.exit_code == 0) {
            return result.standard_output;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return std::nullopt;
}

}  // namespace kestrova::testing

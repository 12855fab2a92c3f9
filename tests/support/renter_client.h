#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/process_runner.h"

namespace kestrova::testing {

// The real ssh client, found on the search path the first time it is asked for (before a test
// puts a stand-in "ssh" first on the path).
const std::string& real_ssh_client();

// One login to 127.0.0.1:port as `kestuser` with a password, the way a renter's client makes it,
// running `command` there, given up after `time_limit`. The password goes through the
// environment, never on a command line.
process::RunResult renter_login(int port, const std::string& password, const std::string& command,
                                std::chrono::milliseconds time_limit = std::chrono::seconds(30));

// The command's output once a login succeeds; the container's SSH server may need a moment after
// its start, so failed logins are retried for up to a minute. Nothing when none succeeded.
std::optional<std::string> renter_runs(int port, const std::string& password,
                                       const std::string& command);

}  // namespace kestrova::testing

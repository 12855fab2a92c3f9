#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/process_runner.h"

// The reverse SSH tunnel of one session: the relay listens on the session's port and carries every
// connection back to the container's SSH port on this machine's loopback address.
namespace kestrova::host {

// Started, never waited for; its users only ask whether it has ended and terminate it.
using TunnelHandle = std::shared_ptr<process::DetachedProcess>;

// How long a start waits for the relay to take up the forward before it gives the tunnel up.
inline constexpr std::chrono::seconds tunnel_answer_limit{10};

// ssh's client log of a running tunnel (from which the start learns that the relay took the
// forward up) is emptied whenever it grows past this size.
inline constexpr long long tunnel_log_limit = 64 * 1024;

// The ssh command line of the tunnel, its client log going to `log_file`; an empty command when a
// value could not be passed safely: a relay host that is not a host name or a bracket-free IP
// address, a user name of other than letters, digits, ".", "_" and "-", either beginning with
// "-", or a port outside 1-65535. An empty user name leaves out the "user@" part, so the ssh
// client's own default user applies.
process::Command relay_tunnel_command(int host_port, const std::string& relay_host, int relay_port,
                                      const std::string& relay_user, const std::string& log_file);

// Starts "ssh" from the search path and returns once the relay has accepted the forward, or ssh
// has ended, or `tunnel_answer_limit` has passed (then the tunnel is ended): a handle that has
// not ended is a working tunnel. Empty when the values were refused or ssh could not be started.
// Logs nothing. While the tunnel runs, its client log is kept below `tunnel_log_limit` (roughly:
// it is looked at five times a second); let go of the handle only after terminating the tunnel.
TunnelHandle start_relay_tunnel(int host_port, const std::string& relay_host, int relay_port,
                                const std::string& relay_user);

}  // namespace kestrova::host

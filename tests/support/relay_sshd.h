#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/support/fake_programs.h"

namespace kestrova::testing {

// A real OpenSSH server on 127.0.0.1 that plays a session's relay: its own configuration, host key
// and authorised client key in a temporary folder, started on a free port for as long as the
// object lives. The program's tunnel command names no port or key, so tests put `ssh_wrapper_body`
// first on the search path as "ssh" (FakePrograms::add); it runs the real client with a
// configuration that points at this relay (port, client key, known-hosts file) and nothing else,
// so host-key checking and the other client options are the program's own.
class RelaySshd {
  public:
    // What the client's known-hosts file holds for the relay at the start.
    enum class KnownHostKey {
        real,   // the relay's own key
        other,  // another key, as after a change of the relay's key
        none,   // nothing: first contact
    };
    struct Options {
        // False: the relay refuses the client's key, as a relay that does not know this host would.
        bool accepts_client_key = true;
        KnownHostKey known_host_key = KnownHostKey::real;
    };

    RelaySshd();
    explicit RelaySshd(Options options);
    ~RelaySshd();
    RelaySshd(const RelaySshd&) = delete;
    RelaySshd& operator=(const RelaySshd&) = delete;

    static constexpr const char* host = "127.0.0.1";
    int port() const { return port_; }
    // The account the client logs in as: the one running the tests.
    const std::string& user() const { return user_; }
    // The real ssh client, as found on the search path when the relay was made.
    const std::string& real_ssh() const { return real_ssh_; }
    const std::string& client_config() const { return client_config_; }
    // Shell text that runs the real client with the relay's client configuration.
    std::string ssh_wrapper_body() const;
    // Ends the server and every connection it carries (as a relay restart or crash would), and
    // starts it again on the same port with the same keys.
    void stop();
    void start();
    // What the server wrote to its standard error, for failure messages.
    std::string server_log() const;
    // The client's known-hosts file as it is now.
    std::string known_hosts() const;

  private:
    TemporaryDirectory directory_;
    std::string user_;
    std::string real_ssh_;
    std::string client_config_;
    std::string known_hosts_;
    int port_ = 0;
    pid_t server_pid_ = -1;
    std::string sshd_;
};

// A socket listening on a free port of 127.0.0.1 that never accepts: it holds the port as another
// program on a relay would, or plays a server that takes connections and never says a word.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

  private:
    int handle_ = -1;
    int port_ = 0;
};

// The IPv4 socket address 127.0.0.1:port.
sockaddr_in loopback_address(int port);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int free_loopback_port();

// Whether something accepts TCP connections on 127.0.0.1:port, asked until `limit` has passed.
bool wait_until_accepting(int port, std::chrono::milliseconds limit);

}  // namespace kestrova::testing

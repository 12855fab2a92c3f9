// The relay tunnel against a real OpenSSH server on 127.0.0.1 playing the relay.
#include "host/relay_tunnel.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::FakePrograms;
using testing::RelaySshd;

// Checks the condition before each 50 ms sleep and returns true as soon as it holds, so a
// condition already true costs no sleep; false comes only after a check fails past the deadline,
// which means a zero limit still gets one check.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A local service standing in for the container's SSH server: greets every connection.
class GreetingServer {
  public:
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back into
    // address, so each server gets its own port and tests never collide on a fixed number.
    GreetingServer() : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = testing::loopback_address(0);
        socklen_t length = sizeof address;
        ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(handle_, 16);
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
        // sin_port is in network byte order; ntohs turns it into the number that port() hands to
        // start_relay_tunnel.
        port_ = ntohs(address.sin_port);
        // The accept loop runs on its own thread for the server's whole life, answering every
        // connection with one line and closing it at once; it ends only when accept fails or
        // stopping_ is set.
        thread_ = std::thread([this] {
            while (true) {
                const int client = ::accept(handle_, nullptr, nullptr);
                // The destructor's shutdown makes a blocked accept return an error; a connection
                // that still slips in after stopping_ is set is closed without a greeting.
                if (client < 0 || stopping_) {
                    if (client >= 0) {
                        ::close(client);
                    }
                    return;
                }
                // sizeof greeting - 1 leaves out the terminating null, so the client reads exactly
                // the text and newline that first_line_at is compared against.
                const char greeting[] = "hello from the container port\n";
                (void)!::write(client, greeting, sizeof greeting - 1);
                ::close(client);
            }
        });
    }
    // stopping_ is set before the socket is shut down so that the accept thread sees it when it
    // wakes; join comes last because destroying a joinable std::thread terminates the program.
    ~GreetingServer() {
        stopping_ = true;
        ::shutdown(handle_, SHUT_RDWR);
        ::close(handle_);
        thread_.join();
    }
    int port() const { return port_; }

  private:
    int handle_;
    int port_ = 0;
    // Atomic because the destructor writes it while the accept thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// What a client connecting to 127.0.0.1:port reads first; empty when it cannot connect.
std::string first_line_at(int port) {
    // The 10-second receive timeout bounds each read, so a tunnel that connects but never forwards
    // data yields a short or empty result instead of hanging the test.
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = testing::loopback_address(port);
    std::string text;
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        char buffer[256];
        // Reading stops at the first newline, at end of stream or on the timeout; bytes after the
        // newline that came in the same read stay in the result.
        while (text.find('\n') == std::string::npos) {
            const auto count = ::read(handle, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(handle);
    // Stays empty when connect fails, for example once a terminated tunnel no longer listens on
    // the relay port.
    return text;
}

// The full argument list relay_tunnel_command must build, with the log path fixed to the one the
// tests pass; the "--" before the destination keeps ssh from reading it as an option.
process::Command expected_command(const std::string& forward, const std::string& destination) {
    return {"ssh", "-N",
            "-o",  "BatchMode=yes",
            "-o",  "ExitOnForwardFailure=yes",
            "-o",  "ServerAliveInterval=15",
            "-o",  "ServerAliveCountMax=3",
            "-o",  "StrictHostKeyChecking=accept-new",
            "-o",  "LogLevel=DEBUG1",
            "-E",  "/tmp/t/ssh.log",
            "-R",  forward,
            "--",  destination};
}

TEST(RelayTunnelCommand, PassesHostNamesAddressesAndUserNames) {
    struct Passed {
        const char* why;
        std::string relay_host;
        std::string relay_user;
        std::string destination;
    };
    const Passed cases[] = {
        {"host name and user", "relay.example.net", "relay_user", "relay_user@relay.example.net"},
        {"IPv4 address", "10.0.0.7", "u", "u@10.0.0.7"},
        {"IPv6 address without brackets", "fe80::1", "u", "u@fe80::1"},
        {"host name with a hyphen", "relay-1.example.net", "u", "u@relay-1.example.net"},
        {"user with dots, hyphens and digits", "relay", "first.last-2", "first.last-2@relay"},
        // No user name: the ssh client's own default user applies.
        {"no user", "10.0.0.7", "", "10.0.0.7"},
    };
    // The destination is user@host, or the host alone when the user is empty, as the "no user"
    // case shows.
    for (const auto& [why, relay_host, relay_user, destination] : cases) {
        SCOPED_TRACE(why);
        EXPECT_EQ(
            host::relay_tunnel_command(22222, relay_host, 40001, relay_user, "/tmp/t/ssh.log"),
            expected_command("40001:127.0.0.1:22222", destination));
    }
    EXPECT_EQ(host::relay_tunnel_command(65535, "relay", 1, "u", "/tmp/t/ssh.log"),
              expected_command("1:127.0.0.1:65535", "u@relay"));
}

// Each refused value must make relay_tunnel_command return an empty command and start_relay_tunnel
// return nullptr, and no process at all may be started in between.
TEST(RelayTunnelCommand, RefusesEverythingElseWithoutStartingSsh) {
    struct Refused {
        const char* why;
        int host_port;
        std::string relay_host;
        int relay_port;
        std::string relay_user;
    };
    const Refused cases[] = {
        {"host is an option", 20000, "-oProxyCommand=touch /tmp/x", 40001, "u"},
        {"host begins with a hyphen", 20000, "-relay", 40001, "u"},
        {"host with a blank", 20000, "relay example", 40001, "u"},
        {"host with a tab", 20000, "relay\texample", 40001, "u"},
        {"host with a line feed", 20000, "relay\nexample", 40001, "u"},
        {"host with an at sign", 20000, "other@relay", 40001, "u"},
        {"IPv6 address in brackets", 20000, "[fe80::1]", 40001, "u"},
        {"IPv6 address with a zone", 20000, "fe80::1%eth0", 40001, "u"},
        {"host with a slash", 20000, "relay/x", 40001, "u"},
        {"host with an underscore", 20000, "relay_1", 40001, "u"},
        {"host with a non-ASCII letter", 20000, "r\xC3\xA9lay", 40001, "u"},
        {"host with a quote", 20000, "relay'", 40001, "u"},
        {"empty host", 20000, "", 40001, "u"},
        {"user is an option", 20000, "relay", 40001, "-oProxyCommand=x"},
        {"user begins with a hyphen", 20000, "relay", 40001, "-u"},
        {"user with a blank", 20000, "relay", 40001, "a b"},
        {"user with a control character", 20000, "relay", 40001, "a\x7f"},
        {"user with an at sign", 20000, "relay", 40001, "a@b"},
        {"user with a colon", 20000, "relay", 40001, "a:b"},
        {"user with a percent sign", 20000, "relay", 40001, "%u"},
        {"user with a non-ASCII letter", 20000, "relay", 40001, "j\xC3\xBCrgen"},
        {"relay port 0", 20000, "relay", 0, "u"},
        {"relay port too large", 20000, "relay", 65536, "u"},
        {"negative relay port", 20000, "relay", -22, "u"},
        {"host port 0", 0, "relay", 40001, "u"},
    };
    std::vector<process::Command> started;
    // The observer records every command started anywhere in the loop, so a refusal that still
    // launched ssh shows up in started.
    process::set_start_observer(
        [&](const process::Command& command) { started.push_back(command); });
    for (const auto& [why, host_port, relay_host, relay_port, relay_user] : cases) {
        SCOPED_TRACE(why);
        EXPECT_TRUE(host::relay_tunnel_command(host_port, relay_host, relay_port, relay_user,
                                               "/tmp/t/ssh.log")
                        .empty());
        EXPECT_EQ(host::start_relay_tunnel(host_port, relay_host, relay_port, relay_user), nullptr);
    }
    // Cleared before started goes out of scope, because the observer's lambda holds a reference to
    // it.
    process::set_start_observer(nullptr);
    EXPECT_TRUE(started.empty()) << "a refused value still started ssh";
}

// With empty_path in place no ssh can be found, and the start gives nullptr rather than a handle
// that has ended.
TEST(RelayTunnel, NoSshOnThePathGivesAnEmptyHandle) {
    FakePrograms empty_path(FakePrograms::PathMode::replace);
    EXPECT_EQ(host::start_relay_tunnel(20000, "127.0.0.1", 40001, "user"), nullptr);
}

// Runs once with the relay's host key already in known_hosts and once with none, where
// StrictHostKeyChecking=accept-new learns it.
TEST(RelayTunnel, CarriesRelayConnectionsToTheLocalPortUntilTerminated) {
    // A relay whose key is on record, and one met for the first time, whose key is learnt.
    for (const auto known : {RelaySshd::KnownHostKey::real, RelaySshd::KnownHostKey::none}) {
        SCOPED_TRACE(known == RelaySshd::KnownHostKey::real ? "known key" : "first contact");
        RelaySshd relay(RelaySshd::Options{.known_host_key = known});
        FakePrograms fakes;
        // The ssh the tunnel runs is the relay's wrapper body, so the tunnel's ssh talks to this
        // RelaySshd.
        fakes.add("ssh", relay.ssh_wrapper_body());
        GreetingServer local_service;
        // A free port for the relay to listen on as the remote end of the -R forward.
        const int relay_port = testing::free_loopback_port();

        auto tunnel = host::start_relay_tunnel(local_service.port(), RelaySshd::host, relay_port,
                                               relay.user());
        ASSERT_TRUE(tunnel);
        // The start returns once the relay has taken up the forward, not before.
        EXPECT_TRUE(testing::wait_until_accepting(relay_port, 0ms)) << relay.server_log();
        EXPECT_FALSE(tunnel->has_ended());
        ASSERT_EQ(fakes.calls("ssh").size(), 1u);
        EXPECT_THAT(fakes.calls("ssh")[0],
                    ::testing::MatchesRegex(
                        "-N -o BatchMode=yes .* -E /.*/ssh\\.log -R " + std::to_string(relay_port) +
                        ":127\\.0\\.0\\.1:" + std::to_string(local_service.port()) + " -- " +
                        relay.user() + "@127\\.0\\.0\\.1"));
        // A connection to the relay port reaches GreetingServer through the tunnel, so this is the
        // greeting end to end.
        EXPECT_EQ(first_line_at(relay_port), "hello from the container port\n");
        EXPECT_THAT(relay.known_hosts(),
                    ::testing::HasSubstr("[127.0.0.1]:" + std::to_string(relay.port()) + " "));

        tunnel->terminate();
        // has_ended is true as soon as terminate returns; no waiting is needed.
        EXPECT_TRUE(tunnel->has_ended());
        // The relay can drop the listener a little after the client has gone, so the port is
        // polled for up to 10 s until connections are refused.
        EXPECT_TRUE(wait_for([&] { return !testing::wait_until_accepting(relay_port, 0ms); }, 10s))
            << "the relay still forwards after the tunnel was terminated";
        tunnel->terminate();  // already ended: no effect
    }
}

// The size of the client log that the tunnel's ssh writes to, read through the process's open
// file (so a log deleted while still open is measured too); -1 when it has none open.
long long open_log_size(long long process_id) {
    // Each entry under /proc/<pid>/fd is a symlink to a file the process has open, so the log is
    // found by its target path while ssh still holds it.
    const std::filesystem::path descriptors = "/proc/" + std::to_string(process_id) + "/fd";
    std::error_code failure;
    // With the error_code overloads nothing throws: an unreadable or missing fd directory gives an
    // empty iteration, and the function returns -1.
    for (const auto& descriptor : std::filesystem::directory_iterator(descriptors, failure)) {
        const auto target = std::filesystem::read_symlink(descriptor.path(), failure).string();
        if (target.find("kestrova-tunnel-") != std::string::npos &&
            target.find("ssh.log") != std::string::npos) {
            struct stat status {};
            // stat follows the fd link to the open file itself, so this gives the size ssh is
            // writing to even after the path was unlinked.
            if (::stat(descriptor.path().c_str(), &status) == 0) {
                return status.st_size;
            }
        }
    }
    return -1;
}

// 1500 forwarded connections each add debug lines to the log; the test requires the size to drop
// at least once and to settle at or below tunnel_log_limit.
TEST(RelayTunnel, ItsClientLogStaysSmallHoweverManyConnectionsItCarries) {
    RelaySshd relay;
    FakePrograms fakes;
    fakes.add("ssh", relay.ssh_wrapper_body());
    GreetingServer local_service;
    const int relay_port = testing::free_loopback_port();
    auto tunnel =
        host::start_relay_tunnel(local_service.port(), RelaySshd::host, relay_port, relay.user());
    ASSERT_TRUE(tunnel);
    ASSERT_FALSE(tunnel->has_ended()) << relay.server_log();
    // The log must already hold something before the connections begin, so that a later drop in
    // size is a real shrink.
    ASSERT_GT(open_log_size(tunnel->process_id()), 0);

    // Every forwarded connection adds lines to ssh's debug log; far more than the bound in all.
    long long largest = 0;
    bool shrank = false;
    long long previous = 0;
    for (int connection = 0; connection < 1500; ++connection) {
        ASSERT_EQ(first_line_at(relay_port), "hello from the container port\n");
        const long long size = open_log_size(tunnel->process_id());
        // previous starts at 0, so the first reading can never count as a shrink; after that, any
        // reading smaller than the one before it sets shrank.
        shrank = shrank || size < previous;
        previous = size;
        largest = std::max(largest, size);
    }
    EXPECT_TRUE(shrank) << "the log never shrank; it reached " << largest << " bytes";
    // Between two looks at it the log may pass the bound for a moment; then it is brought back.
    EXPECT_TRUE(wait_for(
        [&] { return open_log_size(tunnel->process_id()) <= host::tunnel_log_limit; }, 10s))
        << open_log_size(tunnel->process_id()) << " bytes";
    // Trimming the log must not end the tunnel.
    EXPECT_FALSE(tunnel->has_ended());
    tunnel->terminate();
}

// Five ways for the relay side to fail; in each, start_relay_tunnel must still return a handle,
// already ended, within tunnel_answer_limit plus 3 s.
TEST(RelayTunnel, AFailingRelayGivesAHandleThatHasEndedWhenTheStartReturns) {
    GreetingServer local_service;
    // refusing_key rejects the client key, changed_key has a different key on record for the
    // relay, and reachable works normally but serves as the client setup for the other cases.
    RelaySshd refusing_key(RelaySshd::Options{.accepts_client_key = false});
    RelaySshd changed_key(RelaySshd::Options{.known_host_key = RelaySshd::KnownHostKey::other});
    RelaySshd reachable;
    // A free port that nothing listens on, for the refused-connection case.
    const int dead_port = testing::free_loopback_port();
    testing::SilentListener silent;
    testing::SilentListener taken;
    // Taken before any start, so the check at the end proves that accept-new did not overwrite a
    // changed key.
    const std::string known_before = changed_key.known_hosts();

    // The same client setup as `reachable`, pointed at another port.
    const auto wrapper_to = [&](int port) {
        // Runs the real ssh with reachable's client configuration but at the given port; "$@"
        // passes the tunnel's own arguments through unchanged.
        return "exec '" + reachable.real_ssh() + "' -F '" + reachable.client_config() + "' -p " +
               std::to_string(port) + " \"$@\"";
    };
    struct Case {
        const char* why;
        std::string wrapper;
        int relay_port;
    };
    // The "port is taken" case uses a port the SilentListener holds, so the remote forward cannot
    // be set up and ExitOnForwardFailure ends ssh.
    const Case cases[] = {
        {"the relay does not accept the key", refusing_key.ssh_wrapper_body(),
         testing::free_loopback_port()},
        {"the relay's key has changed", changed_key.ssh_wrapper_body(),
         testing::free_loopback_port()},
        {"the relay port is taken on the relay", reachable.ssh_wrapper_body(), taken.port()},
        {"nothing listens on the relay's port", wrapper_to(dead_port),
         testing::free_loopback_port()},
        {"the relay never answers", wrapper_to(silent.port()), testing::free_loopback_port()},
    };
    for (const auto& [why, wrapper, relay_port] : cases) {
        SCOPED_TRACE(why);
        FakePrograms fakes;
        fakes.add("ssh", wrapper);
        const auto started = std::chrono::steady_clock::now();
        auto tunnel = host::start_relay_tunnel(local_service.port(), RelaySshd::host, relay_port,
                                               reachable.user());
        // Measured around the start alone, so the bound covers its wait for the relay's answer.
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(tunnel) << "a failing relay still gives a handle";
        EXPECT_TRUE(tunnel->has_ended());
        // The silent listener never answers, so the start can only give up by its own answer
        // limit; the 3 s allow for process start and exit.
        EXPECT_LE(took, host::tunnel_answer_limit + 3s);
        // terminate on a handle that has already ended must be harmless.
        tunnel->terminate();
    }
    // Compares the whole known_hosts text, so even an added line for the changed key fails.
    EXPECT_EQ(changed_key.known_hosts(), known_before) << "a changed key must not be learnt";
}

}  // namespace
}  // namespace kestrova

// The relay tunnel against a real OpenSSH server on 127.0.0.1 playing the relay.
#include "host/relay_tunnel.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::FakePrograms;
using testing::RelaySshd;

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
    GreetingServer() : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = testing::loopback_address(0);
        socklen_t length = sizeof address;
        ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(handle_, 16);
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int client = ::accept(handle_, nullptr, nullptr);
                if (client < 0 || stopping_) {
                    if (client >= 0) {
                        ::close(client);
                    }
                    return;
                }
                const char greeting[] = "hello from the container port\n";
                (void)!::write(client, greeting, sizeof greeting - 1);
                ::close(client);
            }
        });
    }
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
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// What a client connecting to 127.0.0.1:port reads first; empty when it cannot connect.
std::string first_line_at(int port) {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = testing::loopback_address(port);
    std::string text;
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        char buffer[256];
        while (text.find('\n') == std::string::npos) {
            const auto count = ::read(handle, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(handle);
    return text;
}

TEST(RelayTunnelCommand, PassesSafeValuesAndRefusesTheRest) {
    EXPECT_EQ(host::relay_tunnel_command(22222, "relay.example.net", 40001, "relay_user"),
              (process::Command{"ssh", "-N", "-R", "40001:127.0.0.1:22222", "--",
                                "relay_user@relay.example.net"}));
    // No user name: the ssh client's own default user applies.
    EXPECT_EQ(host::relay_tunnel_command(20000, "10.0.0.7", 1, ""),
              (process::Command{"ssh", "-N", "-R", "1:127.0.0.1:20000", "--", "10.0.0.7"}));

    struct Refused {
        const char* why;
        int host_port;
        std::string relay_host;
        int relay_port;
        std::string relay_user;
    };
    const Refused cases[] = {
        {"host is an option", 20000, "-oProxyCommand=touch /tmp/x", 40001, "u"},
        {"host with a blank", 20000, "relay example", 40001, "u"},
        {"host with a tab", 20000, "relay\texample", 40001, "u"},
        {"host with a line feed", 20000, "relay\nexample", 40001, "u"},
        {"empty host", 20000, "", 40001, "u"},
        {"user is an option", 20000, "relay", 40001, "-oProxyCommand=x"},
        {"user with a blank", 20000, "relay", 40001, "a b"},
        {"user with a control character", 20000, "relay", 40001, "a\x7f"},
        {"relay port 0", 20000, "relay", 0, "u"},
        {"relay port too large", 20000, "relay", 65536, "u"},
        {"negative relay port", 20000, "relay", -22, "u"},
        {"host port 0", 0, "relay", 40001, "u"},
    };
    std::vector<process::Command> started;
    process::set_start_observer(
        [&](const process::Command& command) { started.push_back(command); });
    for (const auto& [why, host_port, relay_host, relay_port, relay_user] : cases) {
        SCOPED_TRACE(why);
        EXPECT_TRUE(
            host::relay_tunnel_command(host_port, relay_host, relay_port, relay_user).empty());
        EXPECT_EQ(host::start_relay_tunnel(host_port, relay_host, relay_port, relay_user), nullptr);
    }
    process::set_start_observer(nullptr);
    EXPECT_TRUE(started.empty()) << "a refused value still started ssh";
}

TEST(RelayTunnelCommand, ReadsTheRelayPortOfASessionRecord) {
    const std::pair<nlohmann::json, int> cases[] = {
        {2222, 2222},
        {"2222", 2222},
        {"02222", 2222},
        {65535, 65535},
        {1, 1},
        {0, 0},
        {65536, 0},
        {-22, 0},
        {"", 0},
        {"22 22", 0},
        {"-22", 0},
        {"+22", 0},
        {"2222x", 0},
        {"999999999999", 0},
        {2222.0, 0},
        {2222.5, 0},
        {true, 0},
        {nullptr, 0},
        {nlohmann::json::array({22}), 0},
        {4294969518LL, 0},  // 2^32 + 2222: must not wrap round to a valid port
    };
    for (const auto& [value, port] : cases) {
        EXPECT_EQ(host::relay_port_from_record(value), port) << value.dump();
    }
}

TEST(RelayTunnel, NoSshOnThePathGivesAnEmptyHandle) {
    FakePrograms empty_path(FakePrograms::PathMode::replace);
    EXPECT_EQ(host::start_relay_tunnel(20000, "127.0.0.1", 40001, "user"), nullptr);
}

TEST(RelayTunnel, CarriesRelayConnectionsToTheLocalPortUntilTerminated) {
    RelaySshd relay;
    FakePrograms fakes;
    fakes.add("ssh", relay.ssh_wrapper_body());
    GreetingServer local_service;
    const int relay_port = testing::free_loopback_port();

    auto tunnel =
        host::start_relay_tunnel(local_service.port(), RelaySshd::host, relay_port, relay.user());
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(testing::wait_until_accepting(relay_port, 20s)) << relay.server_log();
    EXPECT_THAT(fakes.calls("ssh"),
                ::testing::ElementsAre("-N -R " + std::to_string(relay_port) +
                                       ":127.0.0.1:" + std::to_string(local_service.port()) +
                                       " -- " + relay.user() + "@127.0.0.1"));
    EXPECT_FALSE(tunnel->has_ended());
    EXPECT_EQ(first_line_at(relay_port), "hello from the container port\n");

    tunnel->terminate();
    EXPECT_TRUE(tunnel->has_ended());
    EXPECT_TRUE(wait_for([&] { return !testing::wait_until_accepting(relay_port, 0ms); }, 10s))
        << "the relay still forwards after the tunnel was terminated";
    tunnel->terminate();  // already ended: no effect
}

TEST(RelayTunnel, ARelayThatRefusesGivesAHandleThatEndsByItself) {
    GreetingServer local_service;
    RelaySshd refusing_key(RelaySshd::Options{.accepts_client_key = false});
    RelaySshd reachable;
    const int dead_port = testing::free_loopback_port();

    struct Case {
        const char* why;
        std::string wrapper;
    };
    const Case cases[] = {
        {"the relay does not accept the key", refusing_key.ssh_wrapper_body()},
        // The same client setup, pointed at a port where nothing listens.
        {"nothing listens on the relay's port", "exec '" + reachable.real_ssh() + "' -F '" +
                                                    reachable.client_config() + "' -p " +
                                                    std::to_string(dead_port) + " \"$@\""},
    };
    for (const auto& [why, wrapper] : cases) {
        SCOPED_TRACE(why);
        FakePrograms fakes;
        fakes.add("ssh", wrapper);
        auto tunnel = host::start_relay_tunnel(local_service.port(), RelaySshd::host,
                                               testing::free_loopback_port(), refusing_key.user());
        ASSERT_TRUE(tunnel) << "a refusing relay still gives a handle";
        EXPECT_TRUE(wait_for([&] { return tunnel->has_ended(); }, 30s));
        tunnel->terminate();
    }
}

}  // namespace
}  // namespace kestrova

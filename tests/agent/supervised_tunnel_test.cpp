// A watched relay tunnel against a real OpenSSH relay: it comes back after its ssh is killed and
// after a relay outage, with back-off and few log lines, and never after it was terminated.
#include "agent/supervised_tunnel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "tests/support/fake_programs.h"
#include "tests/support/process_table.h"
#include "tests/support/relay_sshd.h"

using kestrova::agent::HealTiming;
using kestrova::agent::SupervisedTunnel;
using kestrova::testing::free_loopback_port;
using kestrova::testing::processes_with;
using kestrova::testing::RelaySshd;
using kestrova::testing::wait_until_accepting;
using namespace std::chrono_literals;

namespace {

class Lines {
  public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    int count(const std::string& part) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
            return line.find(part) != std::string::npos;
        }));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(SupervisedTunnel, ComesBackAfterItsSshIsKilledAndAfterARelayOutage) {
    RelaySshd relay;
    kestrova::testing::FakePrograms fakes;
    fakes.add("ssh", relay.ssh_wrapper_body());
    const int relay_port = free_loopback_port();
    const int host_port = free_loopback_port();
    const std::string forward = "-R " + std::to_string(relay_port) + ":127.0.0.1:";
    auto start = [&] {
        return kestrova::host::start_relay_tunnel(host_port, RelaySshd::host, relay_port,
                                                  relay.user());
    };
    Lines log;
    HealTiming timing;
    timing.poll = 100ms;
    timing.first_delay = 200ms;
    timing.longest_delay = 1600ms;
    timing.healthy_after = 3s;
    SupervisedTunnel tunnel(
        "s-1", start(), start, [&](const std::string& line) { log.add(line); }, timing);
    ASSERT_TRUE(wait_until_accepting(relay_port, 10s)) << relay.server_log();
    tunnel.watch();

    // A killed ssh is started again.
    ASSERT_EQ(processes_with(forward).size(), 1u);
    ::kill(processes_with(forward).front(), SIGKILL);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(wait_until_accepting(relay_port, 10s));
    // The relay takes the forward up a moment before the start sees it in ssh's log and the
    // restart is logged.
    for (int waited = 0; waited < 100 && log.count("Tunnel for session s-1 restarted") == 0;
         ++waited) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(log.count("Tunnel for session s-1 restarted"), 1);
    EXPECT_EQ(log.count("[WARNING] Tunnel for session s-1 has ended"), 1);

    // A relay outage: attempts back off (0.2, 0.4, 0.8, 1.6, 1.6 ... s), none of them counts as
    // a restart, and one warning of each kind is logged for the whole outage; once the relay is
    // back, so is the tunnel, logged as restarted once.
    std::this_thread::sleep_for(3500ms);  // healthy again: the back-off starts over
    relay.stop();
    const auto attempts_before = fakes.calls("ssh").size();
    std::this_thread::sleep_for(6s);
    const auto attempts = fakes.calls("ssh").size() - attempts_before;
    EXPECT_GE(attempts, 3u);
    EXPECT_LE(attempts, 6u);
    EXPECT_EQ(log.count("Tunnel for session s-1 restarted"), 1);
    EXPECT_EQ(log.count("[WARNING] Tunnel for session s-1 has ended"), 2);
    EXPECT_EQ(log.count("[WARNING] Tunnel for session s-1 could not be restarted"), 1);
    relay.start();
    EXPECT_TRUE(wait_until_accepting(relay_port, 10s));
    for (int waited = 0; waited < 100 && log.count("Tunnel for session s-1 restarted") < 2;
         ++waited) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(log.count("Tunnel for session s-1 restarted"), 2);

    // Terminated: its ssh ends and nothing starts it again.
    tunnel.terminate();
    EXPECT_TRUE(processes_with(forward).empty());
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(processes_with(forward).empty());
    EXPECT_FALSE(tunnel.alive());
}

// The tunnel's command line as the ssh program receives it, word for word: on Windows the
// arguments travel as one command line that ssh.exe's runtime splits again, so each word must
// come back whole. A stand-in ssh records what it got and exits at once, as a refused relay would.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/relay_tunnel.h"
#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using testing::FakePrograms;

struct Relay {
    std::string host;
    std::string user;
};

TEST(RelayTunnelArguments, ReachSshWordForWord) {
    const Relay relays[] = {
        {"relay.example.test", "relay"},
        {"2001:db8::7", "renter.relay_user-2"},
        {"192.0.2.10", ""},
    };
    for (const auto& [host, user] : relays) {
        SCOPED_TRACE(host);
        FakePrograms fakes;
        fakes.add_scripted("ssh", {}, {255, "", "", 0});

        const auto tunnel = host::start_relay_tunnel(40001, host, 2222, user);
        EXPECT_TRUE(tunnel == nullptr || tunnel->has_ended());

        const auto received = fakes.call_arguments("ssh");
        ASSERT_EQ(received.size(), 1u);
        process::Command expected =
            host::relay_tunnel_command(40001, host, 2222, user, "(log file)");
        ASSERT_FALSE(expected.empty());
        expected.erase(expected.begin());  // the program itself
        process::Command got = received.front();
        // The client log goes to a fresh temporary file: compared apart.
        const auto log_option = std::find(got.begin(), got.end(), "-E");
        ASSERT_NE(log_option, got.end());
        ASSERT_NE(log_option + 1, got.end());
        EXPECT_NE((log_option + 1)->find("kestrova-tunnel-"), std::string::npos)
            << *(log_option + 1);
        *(log_option + 1) = "(log file)";
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.back(), user.empty() ? host : user + "@" + host);
    }
}

}  // namespace
}  // namespace kestrova

// The session image and container on the real Docker engine, reached through the real relay
// tunnel. Needs a running engine and the base image (scripts/prepare_test_env.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "host/platform.h"
#include "host/process_runner.h"
#include "host/relay_tunnel.h"
#include "host/session_image.h"
#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"
#include "tests/support/renter_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

process::RunResult run_bounded(const process::Command& command) {
    process::RunOptions options;
    options.time_limit = 60s;
    return process::run(command, options);
}

std::string docker_output(const process::Command& arguments) {
    process::Command command{"docker"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_bounded(command).standard_output;
}

bool container_exists(const std::string& container) {
    return run_bounded({"docker", "inspect", container}).exit_code == 0;
}

constexpr const char* whoami_command = "echo logged-in as $(whoami)";

bool logs_in(int port, const std::string& password) {
    return testing::renter_runs(port, password, whoami_command) == "logged-in as kestuser\n";
}

class SessionContainer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::real_ssh_client();
        image_ = host::build_session_image();
    }

    void TearDown() override {
        for (const auto& container : created_) {
            run_bounded({"docker", "rm", "-f", container});
        }
    }

    host::LaunchResult launch(const std::string& session_id, const std::string& password) {
        created_.push_back(host::container_name(session_id));
        auto result = host::launch_container(image_, 0, password, session_id, false);
        created_.push_back(result.container_id);
        return result;
    }

    static inline std::string image_;
    std::vector<std::string> created_;
};

TEST_F(SessionContainer, ImageIsBuiltFromTheDockerfileTheProgramWrote) {
    EXPECT_EQ(image_, "kestrova/session:latest");
    // This run's initial password exists only in the Dockerfile written by this process.
    EXPECT_THAT(docker_output({"history", "--no-trunc", "--format", "{{.CreatedBy}}", image_}),
                HasSubstr("echo 'kestuser:" + host::initial_password() + "' | chpasswd"));
    EXPECT_EQ(docker_output({"image", "inspect", "--format", "{{json .Config.Cmd}}", image_}),
              "[\"/usr/sbin/sshd\",\"-D\"]\n");
}

TEST_F(SessionContainer, AcceptsTheSessionPasswordOnlyAndNeverShowsIt) {
    const std::string password = host::generate_password();
    std::vector<process::Command> started;
    process::set_start_observer(
        [&](const process::Command& command) { started.push_back(command); });
    const auto launched = launch("ktest001-login", password);
    process::set_start_observer(nullptr);

    EXPECT_EQ(docker_output(
                  {"inspect", "--format", "{{.State.Running}} {{.Name}}", launched.container_id}),
              "true /sess-ktest001\n");
    EXPECT_TRUE(logs_in(launched.host_port, password));
    const auto with_initial =
        testing::renter_login(launched.host_port, host::initial_password(), whoami_command);
    EXPECT_NE(with_initial.exit_code, 0);
    EXPECT_THAT(with_initial.standard_error, HasSubstr("Permission denied"));
    ASSERT_FALSE(started.empty());
    for (const auto& command : started) {
        EXPECT_THAT(process::command_text(command), Not(HasSubstr(password)));
    }
}

TEST_F(SessionContainer, SamePrefixReplacesTheEarlierContainer) {
    const auto first = launch("ktest002-first", host::generate_password());
    const std::string second_password = host::generate_password();
    const auto second = launch("ktest002-second", second_password);

    EXPECT_NE(first.container_id, second.container_id);
    EXPECT_FALSE(container_exists(first.container_id));
    EXPECT_EQ(docker_output({"inspect", "--format", "{{.Name}}", second.container_id}),
              "/sess-ktest002\n");
    EXPECT_TRUE(logs_in(second.host_port, second_password));
}

TEST_F(SessionContainer, RenterReachesTheContainerThroughTheRelay) {
    testing::RelaySshd relay;
    testing::FakePrograms fakes;
    fakes.add("ssh", relay.ssh_wrapper_body());
    const std::string password = host::generate_password();
    const auto launched = launch("ktest003-tunnel", password);
    const int relay_port = testing::free_loopback_port();

    auto tunnel = host::start_relay_tunnel(launched.host_port, testing::RelaySshd::host, relay_port,
                                           relay.user());
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(testing::wait_until_accepting(relay_port, 20s)) << relay.server_log();
    EXPECT_FALSE(tunnel->has_ended());
    EXPECT_TRUE(logs_in(relay_port, password));
    tunnel->terminate();
    EXPECT_TRUE(tunnel->has_ended());
}

}  // namespace
}  // namespace kestrova

// The session image and container on the real Docker engine, reached through the real relay
// tunnel. Needs a running engine and the base image (scripts/prepare_test_env.sh).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "host/platform.h"
#include "host/process_runner.h"
#include "host/relay_tunnel.h"
#include "host/session_containers.h"
#include "host/session_image.h"
#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"
#include "tests/support/renter_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Every engine call is capped at 60 s, so a hung engine fails a test instead of stopping the run.
process::RunResult run_bounded(const process::Command& command) {
    process::RunOptions options;
    options.time_limit = 60s;
    return process::run(command, options);
}

// Only standard output is returned; the exit code is dropped, so a failing call reads as empty or
// partial output.
std::string docker_output(const process::Command& arguments) {
    process::Command command{"docker"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_bounded(command).standard_output;
}

// docker inspect exits 0 only when something by that name or id exists.
bool container_exists(const std::string& container) {
    return run_bounded({"docker", "inspect", container}).exit_code == 0;
}

// $(whoami) expands in the container's shell, so the reply names the account that actually logged
// in.
constexpr const char* whoami_command = "echo logged-in as $(whoami)";

// True only for the exact reply line, so a refused login or any other user gives false.
bool logs_in(int port, const std::string& password) {
    return testing::renter_runs(port, password, whoami_command) == "logged-in as kestuser\n";
}

// The first bytes an SSH server sends on 127.0.0.1:port or another IPv4 address; empty when
// nothing answers there.
std::string greeting_at(in_addr address, int port) {
    // A single read of at most 64 bytes is enough to see the SSH banner's beginning; the 10-second
    // receive timeout keeps a silent listener from blocking the read.
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Zero-initialized so sin_zero is clear, with the address chosen by the caller rather than
    // fixed to 127.0.0.1.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr = address;
    std::string text;
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        char buffer[64];
        // Only the first read is kept; the caller checks the prefix alone, so a short read still
        // suffices.
        const auto count = ::read(handle, buffer, sizeof buffer);
        if (count > 0) {
            text.assign(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(handle);
    return text;
}

class SessionContainer : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so every test shares the one image built here.
    static void SetUpTestSuite() {
        testing::real_ssh_client();
        image_ = host::build_session_image();
    }

    // Removes every recorded name and id with rm -f, including containers of a test that failed
    // part way; removing something already gone only fails that call, and its result is ignored.
    void TearDown() override {
        for (const auto& container : created_) {
            run_bounded({"docker", "rm", "-f", container});
        }
    }

    // The name is recorded before the launch so that a launch that throws is still cleaned up; the
    // returned id is recorded too. Host port 0 lets launch_container choose the port.
    host::LaunchResult launch(const std::string& session_id, const std::string& password) {
        created_.push_back(host::container_name(session_id));
        auto result = host::launch_container(image_, 0, password, session_id, false);
        created_.push_back(result.container_id);
        return result;
    }

    // static inline, so one definition is shared by the static set-up and every test.
    static inline std::string image_;
    std::vector<std::string> created_;
};

TEST_F(SessionContainer, ImageIsBuiltFromTheDockerfileTheProgramWrote) {
    EXPECT_EQ(image_, "kestrova/session:latest");
    // This run's initial password exists only in the Dockerfile written by this process.
    EXPECT_THAT(docker_output({"history", "--no-trunc", "--format", "{{.CreatedBy}}", image_}),
                HasSubstr("echo 'kestuser:" + host::initial_password() + "' | chpasswd"));
    // The image's command runs sshd in the foreground, which keeps the container running.
    EXPECT_EQ(docker_output({"image", "inspect", "--format", "{{json .Config.Cmd}}", image_}),
              "[\"/usr/sbin/sshd\",\"-D\"]\n");
}

// Commands are observed only during the launch; none of them may contain the password, so it can
// only reach the container some other way than its command line.
TEST_F(SessionContainer, AcceptsTheSessionPasswordOnlyAndNeverShowsIt) {
    const std::string password = host::generate_password();
    std::vector<process::Command> started;
    process::set_start_observer(
        [&](const process::Command& command) { started.push_back(command); });
    const auto launched = launch("ktest001-login", password);
    process::set_start_observer(nullptr);

    // {{.Name}} carries a leading slash, hence the "/" before the expected name.
    EXPECT_EQ(docker_output(
                  {"inspect", "--format", "{{.State.Running}} {{.Name}}", launched.container_id}),
              "true /" + host::container_name("ktest001-login") + "\n");
    EXPECT_TRUE(logs_in(launched.host_port, password));
    // The image's initial password must no longer work once the session password is set.
    const auto with_initial =
        testing::renter_login(launched.host_port, host::initial_password(), whoami_command);
    EXPECT_NE(with_initial.exit_code, 0);
    EXPECT_THAT(with_initial.standard_error, HasSubstr("Permission denied"));
    // Without this, an empty list would pass the loop below vacuously.
    ASSERT_FALSE(started.empty());
    for (const auto& command : started) {
        EXPECT_THAT(process::command_text(command), Not(HasSubstr(password)));
    }
}

TEST_F(SessionContainer, PublishesTheSshPortOnTheLoopbackAddressOnly) {
    const auto launched = launch("ktest004-loopback", host::generate_password());
    const std::string port = std::to_string(launched.host_port);

    EXPECT_EQ(docker_output({"port", launched.container_id, "22/tcp"}), "127.0.0.1:" + port + "\n");
    // The template prints each binding of 22/tcp as "ip:port " with a trailing space, so one
    // loopback binding gives exactly one entry.
    EXPECT_EQ(docker_output({"inspect", "--format",
                             "{{range (index .HostConfig.PortBindings \"22/tcp\")}}"
                             "{{.HostIp}}:{{.HostPort}} {{end}}",
                             launched.container_id}),
              "127.0.0.1:" + port + " \n");
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    std::string greeting;
    // Up to 100 tries, 100 ms apart, give sshd in the fresh container time to start sending its
    // banner.
    for (int attempt = 0; attempt < 100 && greeting.empty(); ++attempt) {
        greeting = greeting_at(loopback, launched.host_port);
        if (greeting.empty()) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_THAT(greeting, ::testing::StartsWith("SSH-2.0-"));
    // Another loopback address stands in for the machine's other interfaces: a port published
    // on every interface would answer there too (tests reach no address off the loopback range).
    in_addr other_loopback{};
    other_loopback.s_addr = htonl(INADDR_LOOPBACK + 1);
    EXPECT_EQ(greeting_at(other_loopback, launched.host_port), "")
        << "the session's SSH port answers on 127.0.0.2";
}

TEST_F(SessionContainer, AMissingImageIsNotPulled) {
    // Image names are lower case: a name of this run that no image carries.
    const std::string absent = "kestrova/absent-" + std::to_string(::getpid()) + ":latest";
    // Recorded for TearDown in case a container is created after all.
    created_.push_back(host::container_name("ktest005-absent"));
    try {
        host::launch_container(absent, 0, host::generate_password(), "ktest005-absent", false);
        FAIL() << "a container started from an image that does not exist";
    } catch (const host::LaunchError& error) {
        EXPECT_THAT(error.what(), HasSubstr("No such image"));
        // The failure must be the missing image, with no text of an attempt to fetch it.
        EXPECT_THAT(error.what(), Not(HasSubstr("Unable to find image")));
    }
    // A failed launch must leave no container under the session's name.
    EXPECT_FALSE(container_exists(host::container_name("ktest005-absent")));
}

TEST_F(SessionContainer, SessionsSharingABeginningKeepTheirOwnContainers) {
    // Ids of this run, so that containers of another test run never match.
    const std::string beginning = "kt" + std::to_string(::getpid() % 1000000);
    const std::string first_id = beginning + "-0001-first";
    const std::string second_id = beginning + "-0001-second";
    const std::string first_password = host::generate_password();
    const std::string second_password = host::generate_password();
    const auto first = launch(first_id, first_password);
    const auto second = launch(second_id, second_password);

    EXPECT_NE(first.container_id, second.container_id);
    EXPECT_TRUE(logs_in(first.host_port, first_password));
    EXPECT_TRUE(logs_in(second.host_port, second_password));
    // The listing finds each by its label, which carries the whole id.
    const auto listed = host::list_session_containers();
    for (const auto& [id, container_id] :
         {std::pair{first_id, first.container_id}, std::pair{second_id, second.container_id}}) {
        const auto* found = host::find_session_container(listed, id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(found->id, container_id);
        EXPECT_EQ(found->name, host::container_name(id));
        EXPECT_EQ(found->session_id, id);
        EXPECT_TRUE(found->running);
    }

    // A second start of the same session replaces its own container only.
    const auto again = launch(first_id, first_password);
    EXPECT_FALSE(container_exists(first.container_id));
    EXPECT_TRUE(container_exists(second.container_id));
    EXPECT_TRUE(logs_in(again.host_port, first_password));
}

TEST_F(SessionContainer, AContainerOfAnEarlierVersionIsListedWithoutSessionId) {
    // Named as earlier versions named them ("sess-" and 8 characters), and unlabelled.
    const std::string name = "sess-" + std::to_string(10000000 + ::getpid() % 10000000);
    created_.push_back(name);
    const auto started =
        run_bounded({"docker", "run", "-d", "--pull=never", "--name", name, image_});
    ASSERT_EQ(started.exit_code, 0) << started.standard_error;
    const auto listed = host::list_session_containers();
    const auto found =
        std::find_if(listed.begin(), listed.end(),
                     [&](const host::SessionContainer& c) { return c.name == name; });
    ASSERT_NE(found, listed.end());
    // With no label, the listing gives an empty session_id rather than skipping the container.
    EXPECT_EQ(found->session_id, "");
    // docker run -d prints the full id followed by a newline.
    EXPECT_EQ(found->id + "\n", started.standard_output);
}

// End to end: the tunnel forwards the relay port to the container's published port, and a password
// login through the relay port must reach the container.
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
    // A wait of up to 20 s, since the relay side first needs the forward set up.
    ASSERT_TRUE(testing::wait_until_accepting(relay_port, 20s)) << relay.server_log();
    EXPECT_FALSE(tunnel->has_ended());
    EXPECT_TRUE(logs_in(relay_port, password));
    tunnel->terminate();
    EXPECT_TRUE(tunnel->has_ended());
}

}  // namespace
}  // namespace kestrova

// The session image and container operations against a stand-in "docker" that records its calls;
// the real engine is exercised in session_container_docker_test.cpp.
#include "host/session_image.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "host/platform.h"
#include "host/process_runner.h"
#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using ::testing::ElementsAre;
using testing::FakePrograms;
using ::testing::HasSubstr;

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ensure_dockerfiles is expected to write to this path, under the program's own directory.
std::string dockerfile_path() {
    return platform::main_module_directory() + "/docker/session/Dockerfile";
}

// Returns what() of a LaunchError, or "(no failure)" if the launch returns normally; any other
// exception passes through to the test.
std::string launch_failure(const std::string& session_id, int host_port = 23456) {
    try {
        host::launch_container(host::session_image_tag, host_port, "Pw0rdPw0rdPw", session_id,
                               false);
    } catch (const host::LaunchError& error) {
        return error.what();
    }
    return "(no failure)";
}

// Holds a port bound on 127.0.0.1 for as long as it lives.
class BoundPort {
  public:
    // Binds without listening, which is enough to keep the port from being bound again; bound()
    // reports whether the bind succeeded.
    explicit BoundPort(int port) : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundPort() { ::close(handle_); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    bool bound() const { return bound_; }

  private:
    int handle_;
    bool bound_ = false;
};

TEST(Dockerfile, HoldsTheThirteenLinesWithTheInitialPassword) {
    const std::string expected =
        "FROM ubuntu:22.04\n"
        "ENV DEBIAN_FRONTEND=noninteractive\n"
        "RUN apt-get update \\\n"
        "    && apt-get install -y openssh-server sudo python3 \\\n"
        "    && rm -rf /var/lib/apt/lists/* \\\n"
        "    && mkdir -p /var/run/sshd\n"
        "# Create user\n"
        "RUN useradd -m -s /bin/bash kestuser && echo 'kestuser:" +
        host::initial_password() +
        "' | chpasswd && adduser kestuser sudo\n"
        "# Enable password auth\n"
        "RUN sed -i 's/^#\\?PasswordAuthentication.*/PasswordAuthentication yes/' "
        "/etc/ssh/sshd_config \\\n"
        "    && sed -i 's/^#\\?PermitRootLogin.*/PermitRootLogin prohibit-password/' "
        "/etc/ssh/sshd_config\n"
        "EXPOSE 22\n"
        "CMD [\"/usr/sbin/sshd\",\"-D\"]\n";

    // Rewritten on every call, also over a file that was changed in between.
    std::filesystem::create_directories(std::filesystem::path(dockerfile_path()).parent_path());
    // The file is overwritten with other content first, so the comparison proves that
    // ensure_dockerfiles rewrites an existing file rather than keeping it.
    std::ofstream(dockerfile_path(), std::ios::trunc) << "FROM scratch\n";
    const auto directory = host::ensure_dockerfiles();

    EXPECT_EQ(directory,
              std::filesystem::path(platform::main_module_directory()) / "docker" / "session");
    EXPECT_EQ(read_file(directory / "Dockerfile"), expected);
}

TEST(Dockerfile, InitialPasswordIsNoBuiltInValue) {
    // Taken by reference so that the address comparison below can show that each call returns the
    // same stored object.
    const std::string& password = host::initial_password();
    EXPECT_GE(password.size(), 12u);
    EXPECT_EQ(&password, &host::initial_password());  // one value for the whole run
    EXPECT_EQ(password, host::initial_password());
}

// With first_exit_code 1 the scripted docker fails only its first call, using a marker file to
// remember it; one build_session_image call must then issue the build twice, while with 0 it
// builds only once.
TEST(BuildSessionImage, BuildsOnceMoreOnlyAfterAFailedBuild) {
    for (const int first_exit_code : {0, 1}) {
        SCOPED_TRACE(first_exit_code);
        FakePrograms fakes;
        const std::string marker = fakes.directory() + "/built-once";
        // Fails the first build when asked to, succeeds afterwards.
        fakes.add("docker", "if [ " + std::to_string(first_exit_code) + " -ne 0 ] && [ ! -e '" +
                                marker + "' ]; then touch '" + marker + "'; exit 1; fi; exit 0");

        // The tag comes back in both cases.
        EXPECT_EQ(host::build_session_image(), "kestrova/session:latest");

        const std::string build_call = "build -t kestrova/session:latest " +
                                       platform::main_module_directory() + "/docker/session";
        // Either one copy or two copies of the same build call, depending on whether the first
        // build fails.
        const std::vector<std::string> expected(first_exit_code == 0 ? 1 : 2, build_call);
        EXPECT_EQ(fakes.calls("docker"), expected);
    }
}

// Without docker on the path the build fails, yet the tag is still returned and nothing throws.
TEST(BuildSessionImage, ReturnsTheTagWithoutDocker) {
    FakePrograms empty_path(FakePrograms::PathMode::replace);
    EXPECT_EQ(host::build_session_image(), "kestrova/session:latest");
}

// The scripted run prints an id padded with spaces, exec copies its standard input to a file, and
// rm fails as if there were no container to remove.
TEST(LaunchContainer, RunsTheThreeCommandsAndSetsThePasswordThroughStandardInput) {
    FakePrograms fakes;
    const std::string stdin_copy = fakes.directory() + "/chpasswd-input";
    fakes.add("docker",
              "case \"$1\" in\n"
              "run) echo '  0123abcd  '; exit 0 ;;\n"
              "exec) cat > '" +
                  stdin_copy +
                  "'; exit 0 ;;\n"
                  "rm) echo 'Error: No such container' >&2; exit 1 ;;\n"
                  "esac");
    std::vector<process::Command> started;
    process::set_start_observer(
        [&](const process::Command& command) { started.push_back(command); });

    const auto result = host::launch_container("kestrova/session:latest", 23456, "s3cretPassw0",
                                               "abcdefgh-1234", false);
    process::set_start_observer(nullptr);

    // The padding is trimmed from the id, and a failed removal before the run does not stop the
    // launch.
    EXPECT_EQ(result.container_id, "0123abcd");
    EXPECT_EQ(result.host_port, 23456);
    const std::string name = host::container_name("abcdefgh-1234");
    EXPECT_THAT(
        fakes.calls("docker"),
        ElementsAre("rm -f " + name,
                    "run -d --pull=never -p 127.0.0.1:23456:22 --name " +
                        name +
                        " --label kestrova.session-id=abcdefgh-1234 "
                        "kestrova/session:latest",
                    "exec -i 0123abcd chpasswd"));
    // The password reaches chpasswd only through standard input, as "user:password" followed by a
    // newline.
    EXPECT_EQ(read_file(stdin_copy), "kestuser:s3cretPassw0\n");
    // Exactly the three docker calls, none of them with the password in its command text.
    ASSERT_EQ(started.size(), 3u);
    for (const auto& command : started) {
        EXPECT_THAT(process::command_text(command), ::testing::Not(HasSubstr("s3cretPassw0")));
    }
}

TEST(LaunchContainer, ChoosesAPortOnlyWhenGivenNone) {
    FakePrograms fakes;
    // Only run prints an id; every other call just exits 0.
    fakes.add("docker", "[ \"$1\" = run ] && echo c0ffee; exit 0");

    const auto chosen = host::launch_container(host::session_image_tag, 0, "pw", "s1", false);
    // Host port 0 makes launch_container choose a port from 20000 up to, but not including, 30000.
    EXPECT_GE(chosen.host_port, 20000);
    EXPECT_LT(chosen.host_port, 30000);
    EXPECT_THAT(fakes.calls("docker"),
                ::testing::Contains("run -d --pull=never -p 127.0.0.1:" +
                                    std::to_string(chosen.host_port) + ":22 --name " +
                                    host::container_name("s1") +
                                    " --label kestrova.session-id=s1 kestrova/session:latest"));
}

// Every message starts with "launch_container error: ", and docker's standard error is kept
// exactly, trailing newline included, or left without one when none came.
TEST(LaunchContainer, EveryFailureNamesLaunchContainer) {
    struct Case {
        const char* name;
        std::string docker_body;
        std::string text;
    };
    const Case cases[] = {
        {"refused run keeps stderr as it came",
         "[ \"$1\" = run ] && { printf 'port is already allocated\\n' >&2; exit 125; }; exit 0",
         "launch_container error: docker run failed: port is already allocated\n"},
        {"run without an id fails although its code is 0", "exit 0",
         "launch_container error: docker run failed: "},
        {"white space is no id", "[ \"$1\" = run ] && { echo '  '; printf 'odd' >&2; }; exit 0",
         "launch_container error: docker run failed: odd"},
        {"password that could not be set",
         "case \"$1\" in run) echo c0ffee ;; exec) echo 'chpasswd: PAM failure' >&2; exit 1 ;; "
         "esac; exit 0",
         "launch_container error: setting the session password failed: chpasswd: PAM failure\n"},
    };
    for (const auto& [name, docker_body, text] : cases) {
        SCOPED_TRACE(name);
        FakePrograms fakes;
        fakes.add("docker", docker_body);
        EXPECT_EQ(launch_failure("abcdefgh"), text);
    }

    // When docker cannot be found at all, the message names the program.
    FakePrograms empty_path(FakePrograms::PathMode::replace);
    EXPECT_EQ(launch_failure("abcdefgh"),
              "launch_container error: No such file or directory: 'docker'");
}

// When chpasswd fails, the last call removes the new container by its id.
TEST(LaunchContainer, RemovesAContainerWhosePasswordCouldNotBeSet) {
    FakePrograms fakes;
    fakes.add("docker", "case \"$1\" in run) echo c0ffee ;; exec) exit 1 ;; esac; exit 0");
    EXPECT_THAT(launch_failure("abcdefgh"), HasSubstr("setting the session password failed"));
    EXPECT_EQ(fakes.calls("docker").back(), "rm -f c0ffee");
}

// A docker stand-in whose "run" answers by whether it was asked for the GPU.
std::string docker_answering_gpu_runs(const std::string& gpu_run_answer) {
    // Any run whose arguments include "--gpus all" gets the given answer; other runs print
    // plain0id, and all other commands exit 0.
    return "case \"$1\" in\n"
           "run) case \"$*\" in *'--gpus all'*) " +
           gpu_run_answer +
           " ;; *) echo plain0id ;; esac ;;\n"
           "esac; exit 0";
}

TEST(LaunchContainer, AsksForTheGpuWhenTold) {
    FakePrograms fakes;
    fakes.add("docker", docker_answering_gpu_runs("echo gpu0id"));
    const auto launched =
        host::launch_container("kestrova/session:latest", 23456, "pw", "abcdefgh-1", true);
    EXPECT_EQ(launched.container_id, "gpu0id");
    // Empty when the GPU start succeeded.
    EXPECT_EQ(launched.gpu_refusal, "");
    const std::string name = host::container_name("abcdefgh-1");
    EXPECT_THAT(
        fakes.calls("docker"),
        ElementsAre("rm -f " + name,
                    "run -d --pull=never -p 127.0.0.1:23456:22 --name " +
                        name +
                        " --label kestrova.session-id=abcdefgh-1 --gpus all "
                        "kestrova/session:latest",
                    "exec -i gpu0id chpasswd"));
}

// Each refusal that says the engine cannot provide the GPU makes the launch retry without it.
TEST(LaunchContainer, StartsWithoutTheGpuWhenTheEngineHasNoDriverForIt) {
    const std::string refusals[] = {
        "docker: Error response from daemon: could not select device driver \"\" with "
        "capabilities: [[gpu]].",
        "docker: Error response from daemon: failed to create task for container: OCI runtime "
        "create failed: nvidia-container-cli: initialization error: nvml error: driver not loaded",
        "unknown flag: --gpus",
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal);
        FakePrograms fakes;
        // Standard error holds the refusal line and then a "See --help." line; gpu_refusal keeps
        // only the refusal line.
        fakes.add("docker", docker_answering_gpu_runs("printf '%s\\nSee --help.\\n' '" + refusal +
                                                      "' >&2; exit 125"));
        const auto launched =
            host::launch_container("kestrova/session:latest", 23456, "pw", "abcdefgh-1", true);
        EXPECT_EQ(launched.container_id, "plain0id");
        EXPECT_EQ(launched.gpu_refusal, refusal);
        // The refused start may have left a created container holding the name.
        const std::string name = host::container_name("abcdefgh-1");
        const std::string run =
            "run -d --pull=never -p 127.0.0.1:23456:22 --name " + name +
            " --label kestrova.session-id=abcdefgh-1 ";
        // The name is removed again before the plain run, since the refused start may have left a
        // created container holding it.
        EXPECT_THAT(fakes.calls("docker"),
                    ElementsAre("rm -f " + name, run + "--gpus all kestrova/session:latest",
                                "rm -f " + name, run + "kestrova/session:latest",
                                "exec -i plain0id chpasswd"));
    }
}

TEST(LaunchContainer, OtherRefusalsOfAGpuStartStayFailures) {
    FakePrograms fakes;
    // A refusal that is not about the GPU is not retried.
    fakes.add("docker", docker_answering_gpu_runs("echo 'Unable to find image' >&2; exit 125"));
    try {
        host::launch_container("kestrova/session:latest", 23456, "pw", "abcdefgh-1", true);
        ADD_FAILURE() << "no failure";
    } catch (const host::LaunchError& error) {
        EXPECT_STREQ(error.what(),
                     "launch_container error: docker run failed: Unable to find image\n");
    }
    // Only the first removal and the single GPU run take place; no second run follows.
    EXPECT_EQ(fakes.calls("docker").size(), 2u);  // the removal by name and the one start
}

TEST(ContainerName, IsReadableValidAndOwnToEachWholeId) {
    // Docker's own rule for container names: a letter or digit first, then letters, digits, "_",
    // "." or "-".
    const std::regex docker_name("[a-zA-Z0-9][a-zA-Z0-9_.-]+");
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "sess-abc-"},
        {"3f2c9a1e-77b0-4c1e-9d7a-0c5d2b8e4f11", "sess-3f2c9a1e-"},
        {"3f2c9a1e-77b0-4c1e-9d7a-0c5d2b8e4f12", "sess-3f2c9a1e-"},
        {"3f2c9a1e", "sess-3f2c9a1e-"},
        // Characters that Docker refuses in a name are left out of the readable part.
        {"\xc3\xa4\xc3\xb6 a/b:c d;e$f", "sess-abcdef-"},
        {"../../etc", "sess-....etc-"},
        {"", "sess--"},
    };
    std::set<std::string> names;
    for (const auto& [id, beginning] : cases) {
        SCOPED_TRACE(id);
        // The name is "sess-", a readable part taken from the id, "-", and twelve more characters;
        // e.g. "abc" gives "sess-abc-" followed by those twelve.
        const std::string name = host::container_name(id);
        EXPECT_EQ(name.rfind(beginning, 0), 0u) << name;
        // The twelve characters after the beginning are present for every id, the empty one
        // included.
        EXPECT_EQ(name.size(), beginning.size() + 12) << name;
        EXPECT_TRUE(std::regex_match(name, docker_name)) << name;
        EXPECT_EQ(host::container_name(id), name);  // the same every time
        names.insert(name);
    }
    // Ids that share their first characters (time-ordered ids do) never share a container.
    EXPECT_EQ(names.size(), std::size(cases));
}

TEST(ChooseFreePort, SkipsBoundPortsAndFallsBackWhenAllAreTaken) {
    // Normally 20000: the default search binding 20000 and 20001 ourselves. Connections that
    // earlier tests made to a port keep it unbindable for a minute, so those ports are passed.
    int base = host::default_first_port;
    // Looks for three bindable ports in a row so that binding two of them still leaves one free.
    while (!(platform::can_bind_loopback_port(base) && platform::can_bind_loopback_port(base + 1) &&
             platform::can_bind_loopback_port(base + 2))) {
        ++base;
    }
    {
        BoundPort first(base);
        BoundPort second(base + 1);
        ASSERT_TRUE(first.bound() && second.bound());
        // The search starts at base and skips the two bound ports, so it returns base + 2.
        EXPECT_EQ(host::_choose_free_port(base), base + 2);
        // Every port of the range taken: the untested fallback.
        EXPECT_EQ(host::_choose_free_port(base, base + 2), 22222);
    }
    // With both BoundPorts destroyed, base is free again and is chosen first.
    EXPECT_EQ(host::_choose_free_port(base, base + 2), base);
}

TEST(GeneratePassword, TwelveCharactersOfTheSixtyTwoFromEveryPart) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::set<std::string> passwords;
    // std::map holds only characters that were drawn, so its size equal to 62 shows that every
    // character appeared.
    std::map<char, int> counts;
    constexpr int draws = 2000;
    for (int i = 0; i < draws; ++i) {
        const std::string password = host::generate_password();
        ASSERT_EQ(password.size(), 12u);
        for (const char ch : password) {
            ASSERT_NE(alphabet.find(ch), std::string::npos) << password;
            ++counts[ch];
        }
        passwords.insert(password);
    }
    // All 2000 passwords must differ.
    EXPECT_EQ(passwords.size(), static_cast<std::size_t>(draws));
    // 24000 characters, about 387 of each: a missing or badly skewed character shows here, while
    // a fair source stays far inside these bounds.
    ASSERT_EQ(counts.size(), alphabet.size());
    for (const auto& [ch, count] : counts) {
        // With 24000 characters in all, a count outside 250 to 550 points to a skewed character.
        EXPECT_GT(count, 250) << ch;
        EXPECT_LT(count, 550) << ch;
    }
}

}  // namespace
}  // namespace kestrova

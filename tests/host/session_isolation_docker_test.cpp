// Session containers on the real engine, fenced in: limits, capabilities and the isolated network,
// checked from inside as the renter (over ssh through the published port, the way the relay
// tunnel reaches it). Test hosts live in a network namespace made here; the listeners are reached
// from this machine as a control, so an unreachable one proves the block, not a broken setup.
// Needs root (network namespaces, iptables), a running engine and the base image.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "host/process_runner.h"
#include "host/session_disk.h"
#include "host/session_image.h"
#include "host/session_launch_guard.h"
#include "host/session_network.h"
#include "tests/support/renter_attacks.h"
#include "tests/support/renter_client.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Every host command in this suite goes through here, so a hung ip, iptables or engine call fails
// after 120 seconds instead of stalling the whole run.
process::RunResult run_bounded(const process::Command& command) {
    process::RunOptions options;
    options.time_limit = 120s;
    return process::run(command, options);
}

// A failing setup command is recorded as a test failure along with its stderr, but execution
// continues and the caller still gets whatever stdout was produced.
std::string must_run(const process::Command& command) {
    const auto result = run_bounded(command);
    EXPECT_EQ(result.exit_code, 0)
        << process::command_text(command) << ": " << result.standard_error;
    return result.standard_output;
}

// Engine inspect output ends in a newline; stripping trailing newlines and spaces lets the result
// be used directly as an address or network value.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

in_addr address_of(const std::string& text) {
    in_addr address{};
    ::inet_pton(AF_INET, text.c_str(), &address);
    return address;
}

// Returns a bound socket, which is also listening when it is a stream socket, or -1 when bind
// fails; the caller checks for -1. SO_REUSEADDR lets a rerun bind the same port without being
// blocked by TIME_WAIT entries from the previous run.
int bound_socket(int type, const std::string& address, int port) {
    const int handle = ::socket(AF_INET, type, 0);
    const int yes = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr = address_of(address);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(handle);
        return -1;
    }
    if (type == SOCK_STREAM) {
        ::listen(handle, 64);
    }
    return handle;
}

// Sockets made inside the namespace `name` (a thread of its own joins it and ends).
std::vector<int> sockets_in_namespace(
    const std::string& name, const std::vector<std::tuple<int, std::string, int>>& wanted) {
    // The vector is filled by the worker thread and read only after join(), so no locking is
    // needed. If open or setns fails, it comes back empty, and the size assertion in the suite
    // setup catches that.
    std::vector<int> handles;
    // setns changes the network namespace of the calling thread only. Running it on a short-lived
    // thread leaves the test thread in the host namespace, while the sockets created here stay
    // tied to the namespace they were made in.
    std::thread([&] {
        const int namespace_handle = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY);
        if (namespace_handle < 0 || ::setns(namespace_handle, CLONE_NEWNET) != 0) {
            return;
        }
        ::close(namespace_handle);
        for (const auto& [type, address, port] : wanted) {
            handles.push_back(bound_socket(type, address, port));
        }
    }).join();
    return handles;
}

// This is the control probe from the host side. On Linux, SO_SNDTIMEO also bounds a blocking
// connect, so an unreachable target costs at most about 3 seconds.
bool connects_from_here(const std::string& address, int port) {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{3, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr = address_of(address);
    const bool connected =
        ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    ::close(handle);
    return connected;
}

// A resolver that knows one name: A queries for it get answered_address, everything else an
// empty answer. Enough for the engine's DNS to forward to it and the container to resolve.
class TinyResolver {
  public:
    // The 200 ms receive timeout makes recvfrom return regularly so serve() can check stop_; the
    // destructor therefore waits at most about that long on join().
    explicit TinyResolver(int handle) : handle_(handle) {
        timeval limit{0, 200000};
        ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the socket is closed, so serve() never reads from a closed or
    // reused descriptor.
    ~TinyResolver() {
        stop_ = true;
        thread_.join();
        ::close(handle_);
    }
    // The container's getent lookup in DnsThroughTheAllowedResolverStillWorks asks for this name
    // and expects answered_address in dotted form.
    static constexpr const char* name = "probe.kestrova.test";
    static constexpr std::uint8_t answered_address[4] = {203, 0, 113, 7};

  private:
    void serve() {
        while (!stop_) {
            unsigned char query[512];
            sockaddr_in peer{};
            socklen_t peer_size = sizeof peer;
            const auto size = ::recvfrom(handle_, query, sizeof query, 0,
                                         reinterpret_cast<sockaddr*>(&peer), &peer_size);
            // 17 bytes is the smallest well-formed query: a 12-byte header, a one-byte root name,
            // and two bytes each for type and class. Shorter packets and receive timeouts both
            // just loop back to the stop check.
            if (size < 17) {
                continue;
            }
            std::string reply(reinterpret_cast<const char*>(query), static_cast<std::size_t>(size));
            // The question's name, read label by label, and its type.
            std::string asked;
            // The question starts right after the 12-byte header. Each label is a length byte
            // followed by that many characters, for example 5 "probe" then 8 "kestrova" then 4
            // "test" then 0, which gives the string "probe.kestrova.test".
            std::size_t at = 12;
            while (at < reply.size() && reply[at] != 0) {
                const auto length = static_cast<unsigned char>(reply[at]);
                asked += (asked.empty() ? "" : ".") + reply.substr(at + 1, length);
                at += length + 1;
            }
            // This covers the terminating zero byte plus two bytes of type and two of class. A
            // name that runs off the end of the packet is skipped here instead of being answered.
            const std::size_t question_end = at + 5;
            if (question_end > reply.size()) {
                continue;
            }
            const bool type_a = reply[at + 1] == 0 && reply[at + 2] == 1;
            // Cutting the reply back to the header and question drops any extra records the client
            // appended, which is why all the counts after the answer count are zeroed below.
            reply.resize(question_end);
            reply[2] = static_cast<char>(0x81);  // a response, recursion desired
            reply[3] = static_cast<char>(0x80);  // recursion available, no error
            reply[6] = 0;
            // The answer count is 1 only for an A query for exactly this name; every other
            // question gets an empty answer that is not an error.
            reply[7] = (type_a && asked == name) ? 1 : 0;
            reply[8] = reply[9] = reply[10] = reply[11] = 0;
            if (reply[7] == 1) {
                // These fixed record bytes are followed by the four bytes of answered_address, so
                // the record's data is exactly that address.
                const char answer[] = {static_cast<char>(0xc0), 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
                reply.append(answer, sizeof answer);
                reply.append(reinterpret_cast<const char*>(answered_address), 4);
            }
            ::sendto(handle_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                     peer_size);
        }
    }

    int handle_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The session network with this run's own names, the test namespace with its listeners, the
// rules installed through the real helper, and two session containers started by the guard.
class IsolatedSessions : public ::testing::Test {
  protected:
    // The suffix and octet are derived from the pid, so concurrent or leftover runs usually get
    // distinct names and subnets. The octet falls in 20..219; for pid 12345, for example, the
    // suffix is "12345" and the octet is 20 + 145 = 165.
    static inline const std::string suffix = std::to_string(::getpid() % 100000);
    static inline const int octet = 20 + ::getpid() % 200;
    // Interface names are built from this as the name plus "h" or "n". With a suffix of at most
    // five digits the longest is 9 characters, which stays under Linux's 15-character limit.
    static inline const std::string net_ns = "kti" + suffix;
    static inline const std::string private_a = "10.213." + std::to_string(octet) + ".2";
    static inline const std::string private_b = "192.168." + std::to_string(octet) + ".2";
    static inline const std::string metadata = "169.254.169.254";
    // The three namespace listeners share this port, so each target differs from the others only
    // by address.
    static constexpr int listen_port = 18080;

    static host::NetworkPlan plan() {
        host::NetworkPlan p;
        p.network = "kestrova-test-" + suffix;
        p.bridge = "ktb" + suffix;
        p.chain = "KT-ISO-" + suffix;
        return p;
    }

    // The limits test checks the engine's values against these numbers. For example, 512 MiB is
    // 536870912 bytes and 64 MiB of shm is 67108864.
    static host::SessionLimits limits() {
        host::SessionLimits l;
        l.memory_mib = 512;
        l.cpus = 1;
        l.pids = 200;
        l.shm_mib = 64;
        l.log_max_size_mib = 1;
        l.log_max_files = 2;
        l.dns_resolver = private_a;
        return l;
    }

    // The steps run in dependency order: the namespace and veth pair, the addresses, the
    // listeners, then the guard's rules and network, and only after that the containers. The host
    // route sends metadata traffic into the namespace so the control probe can reach that listener
    // from here.
    static void SetUpTestSuite() {
        ASSERT_EQ(::geteuid(), 0) << "network namespaces and iptables need root";
        testing::real_ssh_client();
        image_ = host::build_session_image();
        const std::string o = std::to_string(octet);
        for (const auto& command : std::vector<process::Command>{
                 {"ip", "netns", "add", net_ns},
                 {"ip", "link", "add", net_ns + "h", "type", "veth", "peer", "name", net_ns + "n"},
                 {"ip", "link", "set", net_ns + "n", "netns", net_ns},
                 {"ip", "addr", "add", "10.213." + o + ".1/24", "dev", net_ns + "h"},
                 {"ip", "addr", "add", "192.168." + o + ".1/24", "dev", net_ns + "h"},
                 {"ip", "link", "set", net_ns + "h", "up"},
                 {"ip", "route", "add", metadata + "/32", "via", private_a},
                 {"ip", "-n", net_ns, "addr", "add", private_a + "/24", "dev", net_ns + "n"},
                 {"ip", "-n", net_ns, "addr", "add", private_b + "/24", "dev", net_ns + "n"},
                 {"ip", "-n", net_ns, "addr", "add", metadata + "/32", "dev", net_ns + "n"},
                 {"ip", "-n", net_ns, "link", "set", net_ns + "n", "up"},
                 {"ip", "-n", net_ns, "link", "set", "lo", "up"},
                 {"ip", "-n", net_ns, "route", "add", "default", "via", "10.213." + o + ".1"},
             }) {
            must_run(command);
        }
        // The first three sockets become the TCP targets; the fourth, the UDP port 53 socket on
        // private_a, is handed to the resolver. private_a is also the dns_resolver in limits().
        const auto handles = sockets_in_namespace(net_ns, {{SOCK_STREAM, private_a, listen_port},
                                                           {SOCK_STREAM, private_b, listen_port},
                                                           {SOCK_STREAM, metadata, listen_port},
                                                           {SOCK_DGRAM, private_a, 53}});
        ASSERT_EQ(handles.size(), 4u);
        for (const int handle : handles) {
            ASSERT_GE(handle, 0);
        }
        namespace_listeners_ = {handles[0], handles[1], handles[2]};
        resolver_ = new TinyResolver(handles[3]);
        host_listener_ = bound_socket(SOCK_STREAM, "0.0.0.0", 0);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(host_listener_, reinterpret_cast<sockaddr*>(&bound), &size);
        host_port_ = ntohs(bound.sin_port);

        guard_ = new host::SessionLaunchGuard(limits(), plan());
        const auto decision = guard_->prepare();
        ASSERT_TRUE(decision.admitted) << decision.log_line;
        options_ = decision.options;
        // Two sessions are launched so the first can be checked against reaching the second, and
        // so the second can show it survives the first one's memory kill.
        first_ = launch("kti1" + suffix);
        second_ = launch("kti2" + suffix);
        gateway_ = trimmed(must_run({"docker", "network", "inspect", "--format",
                                     "{{range .IPAM.Config}}{{.Gateway}}{{end}}", plan().network}));
    }

    // The password is stored under the container id, so as_renter and the sudo check can log in.
    // Every container is also recorded so the suite teardown removes it.
    static host::LaunchResult launch(const std::string& session_id) {
        auto password = host::generate_password();
        auto launched = host::launch_container(image_, 0, password, session_id, false, options_);
        passwords_[launched.container_id] = password;
        containers_.push_back(launched.container_id);
        return launched;
    }

    // Containers are removed before their engine network, because the engine will not delete a
    // network that still has endpoints attached. Results are not checked, so a partly failed setup
    // still cleans up whatever exists.
    static void TearDownTestSuite() {
        for (const auto& container : containers_) {
            run_bounded({"docker", "rm", "-f", container});
        }
        host::remove_rules(plan());
        run_bounded({"docker", "network", "rm", plan().network});
        delete guard_;
        delete resolver_;
        for (const int handle : namespace_listeners_) {
            ::close(handle);
        }
        ::close(host_listener_);
        run_bounded({"ip", "route", "del", metadata + "/32"});
        run_bounded({"ip", "link", "del", net_ns + "h"});
        run_bounded({"ip", "netns", "del", net_ns});
    }

    static std::string container_ip(const std::string& container) {
        return trimmed(
            must_run({"docker", "inspect", "--format",
                      "{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}", container}));
    }

    // Logs in as the renter and runs `command`; the container's sshd may need a moment at first.
    static std::string as_renter(const host::LaunchResult& session, const std::string& command) {
        // If login fails, this returns an empty string after a failed expectation. The caller's
        // output comparison then fails too, rather than the test stopping.
        const auto output =
            testing::renter_runs(session.host_port, passwords_[session.container_id], command);
        EXPECT_TRUE(output.has_value()) << "the renter could not log in";
        return output.value_or("");
    }

    // One line "{address}:{port} open|closed" per target, tried from inside with a time limit.
    static std::string reach_script(const std::vector<std::pair<std::string, int>>& targets) {
        std::string script;
        for (const auto& [address, port] : targets) {
            const std::string target = address + ":" + std::to_string(port);
            // bash's /dev/tcp redirection makes the connect attempt without extra tools, and
            // timeout 4 caps each target, so a dropped packet is reported as closed rather than
            // hanging.
            script += "if timeout 4 bash -c 'echo > /dev/tcp/" + address + "/" +
                      std::to_string(port) + "' 2>/dev/null; then echo " + target +
                      " open; else echo " + target + " closed; fi; ";
        }
        return script;
    }

    static inline std::string image_;
    static inline std::string gateway_;
    static inline host::ContainerOptions options_;
    static inline host::LaunchResult first_;
    static inline host::LaunchResult second_;
    static inline host::SessionLaunchGuard* guard_ = nullptr;
    static inline TinyResolver* resolver_ = nullptr;
    static inline std::vector<int> namespace_listeners_;
    static inline int host_listener_ = -1;
    static inline int host_port_ = 0;
    static inline std::map<std::string, std::string> passwords_;
    static inline std::vector<std::string> containers_;
};

// Each target must be reachable from the host and report closed from inside the first session. The
// same probe from an unfenced container must report open, which rules out a broken namespace setup
// as the reason for "closed".
TEST_F(IsolatedSessions, RenterReachesNeitherPrivateRangesNorTheHostNorOtherSessions) {
    const std::vector<std::pair<std::string, int>> targets{
        {private_a, listen_port},
        {private_b, listen_port},
        {metadata, listen_port},
        {gateway_, host_port_},
        {container_ip(second_.container_id), 22},
    };
    // The control: every one of them answers from this machine.
    for (const auto& [address, port] : targets) {
        EXPECT_TRUE(connects_from_here(address, port)) << address << ":" << port;
    }
    std::string expected;
    for (const auto& [address, port] : targets) {
        expected += address + ":" + std::to_string(port) + " closed\n";
    }
    EXPECT_EQ(as_renter(first_, reach_script(targets)), expected);

    // A container on the engine's default bridge does reach them: the block is the rules'.
    const auto unfenced = run_bounded(
        {"docker", "run", "--rm", "--pull=never", "--name", "kti-control-" + suffix, image_, "bash",
         "-c", reach_script({{private_a, listen_port}, {metadata, listen_port}})});
    EXPECT_EQ(unfenced.standard_output, private_a + ":" + std::to_string(listen_port) + " open\n" +
                                            metadata + ":" + std::to_string(listen_port) +
                                            " open\n");
}

TEST_F(IsolatedSessions, DnsThroughTheAllowedResolverStillWorks) {
    // A successful lookup has to go from the container through the engine's DNS to the one allowed
    // resolver and back, so it shows the isolation rules leave that path open.
    EXPECT_EQ(as_renter(first_, std::string("getent ahostsv4 ") + TinyResolver::name +
                                    " | head -n 1 | cut -d' ' -f1"),
              "203.0.113.7\n");
}

TEST_F(IsolatedSessions, LimitsCapabilitiesAndLogRotationAreInPlace) {
    const auto shown = must_run(
        {"docker", "inspect", "--format",
         "{{.HostConfig.Memory}} {{.HostConfig.MemorySwap}} {{.HostConfig.NanoCpus}} "
         "{{.HostConfig.PidsLimit}} {{.HostConfig.ShmSize}} {{.HostConfig.CapDrop}} "
         "{{.HostConfig.CapAdd}} {{.HostConfig.LogConfig.Type}} {{.HostConfig.LogConfig.Config}} "
         "{{.HostConfig.NetworkMode}} {{.HostConfig.SecurityOpt}}",
         first_.container_id});
    // MemorySwap equal to Memory means no swap beyond the 512 MiB, and NanoCpus of 1000000000 is
    // one CPU. CapDrop ALL with only the listed capabilities added back leaves out the capability
    // a raw socket needs.
    EXPECT_EQ(shown,
              "536870912 536870912 1000000000 200 67108864 [ALL] "
              "[CAP_AUDIT_WRITE CAP_CHOWN CAP_DAC_OVERRIDE CAP_FOWNER CAP_KILL CAP_SETGID "
              "CAP_SETUID CAP_SYS_CHROOT] "
              "json-file map[max-file:2 max-size:1m] " +
                  plan().network + " <no value>\n");  // no security option: sudo keeps working
    // Root inside cannot open a raw socket, so no crafted packets.
    const auto raw = run_bounded(
        {"docker", "exec", first_.container_id, "python3", "-c",
         "import socket; socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)"});
    EXPECT_NE(raw.exit_code, 0);
    EXPECT_THAT(raw.standard_error, HasSubstr("Operation not permitted"));
    // The renter logs in with the session password and sudo works with it.
    EXPECT_EQ(as_renter(first_, "whoami; echo '" + passwords_[first_.container_id] +
                                    "' | sudo -S -p '' id -u"),
              "kestuser\n0\n");
}

// The pid limit of 200 covers every process in the container, including sshd and the shell, so the
// loop must fail earlier with EAGAIN. The count is parsed from the text after "stopped after ".
TEST_F(IsolatedSessions, ForkLoopStopsAtTheProcessLimit) {
    const auto output =
        as_renter(first_, std::string("python3 -c '") + testing::renter_attacks::fork_loop_python +
                              "' || true");
    ASSERT_THAT(output, ::testing::StartsWith("stopped after "));
    EXPECT_THAT(output, HasSubstr(" 11\n"));  // EAGAIN
    const int forked = std::stoi(output.substr(std::string("stopped after ").size()));
    EXPECT_LT(forked, 200);
}

// 137 is 128 + 9, meaning the process ended by SIGKILL. Afterwards both containers must still be
// running and the second one must still answer over ssh.
TEST_F(IsolatedSessions, MemoryHogIsKilledInsideItsContainerOnly) {
    const auto hog = run_bounded({"docker", "exec", "-u", "kestuser", first_.container_id,
                                  "python3", "-c", testing::renter_attacks::memory_hog_python});
    EXPECT_EQ(hog.exit_code, 137);  // SIGKILL from the container's OOM killer
    for (const auto& container : {first_.container_id, second_.container_id}) {
        EXPECT_EQ(must_run({"docker", "inspect", "--format", "{{.State.Running}}", container}),
                  "true\n");
    }
    EXPECT_EQ(as_renter(second_, "echo alive"), "alive\n");
}

// Each damage is applied and repaired before the next, so verify_rules sees exactly one fault at a
// time. guard_->prepare() must both detect it and reinstall the rules.
TEST_F(IsolatedSessions, RulesComeBackAfterTheyWereUnhookedOrFlushed) {
    const std::string jump[] = {"-i", plan().bridge, "-j", plan().chain};
    // These three cover unhooking the session chain from DOCKER-USER, unhooking the chain with the
    // -IN suffix from INPUT, and flushing the session chain while its hooks remain.
    const std::vector<process::Command> damages{
        {"iptables", "-D", "DOCKER-USER", jump[0], jump[1], jump[2], jump[3]},
        {"iptables", "-D", "INPUT", jump[0], jump[1], jump[2], jump[3] + "-IN"},
        {"iptables", "-F", plan().chain},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(process::command_text(damage));
        must_run(damage);
        const auto found = host::verify_rules(plan(), limits().dns_resolver);
        EXPECT_FALSE(found.ok);
        EXPECT_FALSE(found.reason.empty());
        const auto decision = guard_->prepare();
        EXPECT_TRUE(decision.admitted) << decision.log_line;
        EXPECT_TRUE(host::verify_rules(plan(), limits().dns_resolver).ok);
    }
    EXPECT_EQ(as_renter(first_, reach_script({{private_a, listen_port}})),
              private_a + ":" + std::to_string(listen_port) + " closed\n");
}

// It covers three cases: a missing hook chain leads to refusal; isolation switched off
// deliberately is admitted and logged once; and a resolver value containing shell syntax is
// rejected.
TEST_F(IsolatedSessions, SessionIsRefusedWhenTheRulesCannotBeInstalledUnlessIsolationIsOff) {
    auto broken = plan();
    broken.hook_chain = "KT-NO-HOOK-" + suffix;  // as on an engine whose iptables support is off
    host::SessionLaunchGuard guard(limits(), broken);
    const auto refused = guard.prepare();
    EXPECT_FALSE(refused.admitted);
    EXPECT_THAT(refused.log_line, HasSubstr("[ERROR] Session not started"));
    EXPECT_THAT(refused.log_line, HasSubstr("has no " + broken.hook_chain + " chain"));
    EXPECT_THAT(guard.status_text(), HasSubstr("refused"));

    auto off = limits();
    off.network_isolation = false;
    host::SessionLaunchGuard deliberate(off, broken);
    const auto admitted = deliberate.prepare();
    EXPECT_TRUE(admitted.admitted);
    EXPECT_THAT(admitted.log_line, HasSubstr("switched off"));
    // A second prepare() on the same guard returns an empty log line, so the switched-off notice
    // is not repeated at every session start.
    EXPECT_EQ(deliberate.prepare().log_line, "");  // said once, not at every start
    EXPECT_THAT(deliberate.status_text(), HasSubstr("off"));

    auto bad_resolver = limits();
    bad_resolver.dns_resolver = "10.0.0.1;reboot";
    const auto invalid = host::SessionLaunchGuard(bad_resolver, plan()).prepare();
    EXPECT_FALSE(invalid.admitted);
    EXPECT_THAT(invalid.log_line, HasSubstr("DNS resolver"));
}

// The writer puts 40,000,000 bytes into its layer against a 20,000,000 limit. Only the writer
// should be over the limit, so exactly one "paused" line is expected and the second container
// keeps running.
TEST_F(IsolatedSessions, ContainerOverTheDiskLimitIsPausedOthersAreLeft) {
    const auto writer = launch("kti3" + suffix);
    EXPECT_EQ(as_renter(writer, "head -c 40000000 /dev/zero > ~/filler && echo written"),
              "written\n");
    const long long limit = 20'000'000;
    const auto usage = host::measure_layers({writer.container_id, second_.container_id});
    ASSERT_EQ(usage.size(), 2u);
    const auto lines = host::enforce_disk_limit({writer.container_id, second_.container_id}, limit);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("paused"));
    EXPECT_EQ(must_run({"docker", "inspect", "--format", "{{.State.Status}}", writer.container_id}),
              "paused\n");
    EXPECT_EQ(
        must_run({"docker", "inspect", "--format", "{{.State.Status}}", second_.container_id}),
        "running\n");
}

}  // namespace
}  // namespace kestrova

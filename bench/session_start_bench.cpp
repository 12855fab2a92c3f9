// Times one session start by the host toolkit (image build from cache, container start with its
// password, tunnel start) against plain_session_start.sh doing the same with the same commands.
// Runs alternate between the two sides so that drift in the engine hits both alike.
// Usage: kestrova-session-bench RUNS PLAIN_SCRIPT   (results on standard error)
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "host/process_runner.h"
#include "host/relay_tunnel.h"
#include "host/session_image.h"
#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

// The one session id both sides use: the toolkit passes it to launch_container, and the plain
// script gets the container name that container_name derives from it.
constexpr const char* session_id = "benchrun";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes the container with docker rm -f, allowing up to two minutes; the result is not checked,
// so a removal that fails does not stop the benchmark.
void remove_container(const std::string& container) {
    process::RunOptions options;
    options.time_limit = std::chrono::minutes(2);
    process::run({"docker", "rm", "-f", container}, options);
}

// The clock covers the image build, port choice, password generation, container launch and tunnel
// start. The relay port is chosen before the clock starts, and teardown happens after elapsed is
// taken, so neither is timed. An empty tunnel throws only after the time has been taken.
double program_start(const testing::RelaySshd& relay) {
    const int relay_port = testing::free_loopback_port();
    const auto started = Clock::now();
    const std::string tag = host::build_session_image();
    const int port = host::_choose_free_port();
    const auto launched =
        host::launch_container(tag, port, host::generate_password(), session_id, false);
    auto tunnel =
        host::start_relay_tunnel(port, testing::RelaySshd::host, relay_port, relay.user());
    const double elapsed = seconds_since(started);

    if (!tunnel) {
        throw std::runtime_error("the tunnel did not start");
    }
    tunnel->terminate();
    remove_container(launched.container_id);
    return elapsed;
}

// The two ports and the password are prepared before the clock starts, so only the script run
// itself is timed, which matches what program_start times.
double plain_start(const testing::RelaySshd& relay, const std::string& script,
                   const std::string& image_directory) {
    const int relay_port = testing::free_loopback_port();
    const int port = host::_choose_free_port();
    ::setenv("SESSION_PASSWORD", host::generate_password().c_str(), 1);
    const auto started = Clock::now();
    const auto result =
        process::run({"/bin/sh", script, image_directory, host::session_image_tag,
                      host::container_name(session_id), std::to_string(port),
                      std::to_string(relay_port), relay.user() + "@" + testing::RelaySshd::host});
    const double elapsed = seconds_since(started);

    // The script's standard output must hold the container id and then the tunnel's process id,
    // separated by whitespace. If reading fails, tunnel_pid stays 0.
    std::istringstream answer(result.standard_output);
    std::string container_id;
    pid_t tunnel_pid = 0;
    answer >> container_id >> tunnel_pid;
    // A nonzero exit, an empty id and a pid that is not positive all count as failure. The pid
    // check also keeps kill away from 0 and negative values, which would signal process groups.
    if (result.exit_code != 0 || container_id.empty() || tunnel_pid <= 0) {
        throw std::runtime_error("the plain script failed: " + result.standard_error);
    }
    ::kill(tunnel_pid, SIGTERM);
    remove_container(container_id);
    return elapsed;
}

// Takes its argument by value, so sorting leaves the caller's vector unchanged. Example: {3,1,2}
// gives middle 1 and median 2; {4,1,3,2} sorts to {1,2,3,4} and gives (2+3)/2 = 2.5. main always
// passes at least one value because runs is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kestrova-session-bench RUNS PLAIN_SCRIPT\n";
        return 2;
    }
    // atoi gives 0 for text that is not a number, so a bad or non-positive count becomes a single
    // run.
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string script = argv[2];
    try {
        // The relay and the fake ssh program stay alive for every run. The fake ssh is given the
        // relay's wrapper body.
        testing::RelaySshd relay;
        testing::FakePrograms programs;
        programs.add("ssh", relay.ssh_wrapper_body());
        // Warm Docker's build cache so that every timed build is the everyday, cached one.
        host::build_session_image();
        // The Dockerfile folder goes to the plain script as its first argument, so both sides
        // build from the same files.
        const auto directory = host::ensure_dockerfiles().string();

        std::vector<double> program_times;
        std::vector<double> plain_times;
        for (int run = 0; run < runs; ++run) {
            // Even runs time the toolkit first and odd runs time the plain script first, so going
            // second is shared equally. Example: with 4 runs the toolkit goes first in runs 1 and
            // 3, the script in runs 2 and 4.
            if (run % 2 == 0) {
                program_times.push_back(program_start(relay));
                plain_times.push_back(plain_start(relay, script, directory));
            } else {
                plain_times.push_back(plain_start(relay, script, directory));
                program_times.push_back(program_start(relay));
            }
            std::cerr << "run " << run + 1 << ": toolkit " << program_times.back()
                      << " s, plain script " << plain_times.back() << " s\n";
        }
        // The verdict compares medians. A ratio of at most 1.05 lets the toolkit be up to 5%
        // slower: medians of 2.1 s and 2.0 s give 1.05, which is reported as within.
        const double ratio = median(program_times) / median(plain_times);
        std::cerr << "toolkit:      median " << median(program_times) << " s, mean "
                  << mean(program_times) << " s\n"
                  << "plain script: median " << median(plain_times) << " s, mean "
                  << mean(plain_times) << " s\n"
                  << "ratio (toolkit / plain script, medians): " << ratio
                  << (ratio <= 1.05 ? "  within" : "  ABOVE") << " the target of 1.05\n";
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

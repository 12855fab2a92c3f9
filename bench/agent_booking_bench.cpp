// Times the agent from a booking to the backend receiving mark started, on the real parts, and
// splits it into the wait for the next poll and the work after it; the same docker and ssh
// commands run by plain_session_start.sh are timed apart, so the agent's own overhead shows.
// Usage: kestrova-agent-booking-bench RUNS PLAIN_SCRIPT   (offscreen; results on standard error)
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QDateTime>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "host/process_runner.h"
#include "host/session_image.h"
#include "host/session_network.h"
#include "tests/support/dev_backend.h"
#include "tests/support/fake_programs.h"
#include "tests/support/relay_sshd.h"
#include "tests/support/window_controls.h"

namespace {

using namespace kestrova;

// Turns the backend's recorded request time, an ISO string with milliseconds, into seconds since
// the epoch, the same scale as now_seconds, so the two can be subtracted.
double epoch_seconds(const nlohmann::json& request) {
    const auto stamp = QDateTime::fromString(
        QString::fromStdString(request.at("time").get<std::string>()), Qt::ISODateWithMs);
    return static_cast<double>(stamp.toMSecsSinceEpoch()) / 1000.0;
}

double now_seconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Takes the vector by value so sorting leaves the caller's data alone; an even count averages the
// two middle values, so {1, 4, 2, 3} sorts to 1, 2, 3, 4 and gives 2.5. Every caller passes at
// least one value because runs is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The result is not checked, so a container that is already gone does not stop the run.
void remove_container(const std::string& name) {
    process::RunOptions options;
    options.time_limit = std::chrono::minutes(2);
    process::run({"docker", "rm", "-f", name}, options);
}

// As with containers, the result of the removal is not checked.
void remove_network(const std::string& name) {
    process::RunOptions options;
    options.time_limit = std::chrono::minutes(2);
    process::run({"docker", "network", "rm", name}, options);
}

// Times the shell script that does the same docker and ssh steps outside the agent, with a fresh
// password and free ports. The script's output is read as the container id followed by the
// tunnel's pid; the tunnel gets SIGTERM and the container is removed so the next run starts clean.
double plain_commands(const testing::RelaySshd& relay, const std::string& script) {
    const std::string directory = host::ensure_dockerfiles().string();
    const int relay_port = testing::free_loopback_port();
    const int port = host::_choose_free_port();
    ::setenv("SESSION_PASSWORD", host::generate_password().c_str(), 1);
    const double started = now_seconds();
    const auto result =
        process::run({"/bin/sh", script, directory, host::session_image_tag, "sess-plainrun",
                      std::to_string(port), std::to_string(relay_port),
                      relay.user() + "@" + testing::RelaySshd::host});
    const double elapsed = now_seconds() - started;
    std::istringstream answer(result.standard_output);
    std::string container_id;
    pid_t tunnel_pid = 0;
    // If the output cannot be parsed, tunnel_pid stays 0 and no signal is sent.
    answer >> container_id >> tunnel_pid;
    if (tunnel_pid > 0) {
        ::kill(tunnel_pid, SIGTERM);
    }
    remove_container("sess-plainrun");
    return elapsed;
}

// The controller routes std::cout and std::cerr into its log, so results go to the real stderr.
void report(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string seconds(double value) {
    std::ostringstream out;
    // Three fixed decimals, so 1.23456 prints as 1.235 s.
    out.precision(3);
    out << std::fixed << value << " s";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kestrova-agent-booking-bench RUNS PLAIN_SCRIPT\n";
        return 2;
    }
    // atoi gives 0 for text that is not a number, and max lifts that to one run; "5" gives five
    // runs.
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string script = argv[2];
    // Set before QApplication is built, because the platform plugin is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A count of one hands Qt only the program name, keeping RUNS and PLAIN_SCRIPT out of Qt's own
    // option parsing.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);

    testing::DevBackend backend;
    testing::RelaySshd relay;
    testing::FakePrograms programs;
    programs.add("ssh", relay.ssh_wrapper_body());
    backend.create_owner("bench@kestrova.test", "bench-password");
    host::build_session_image();  // every timed build is the everyday, cached one

    AgentGUIOptions options;
    options.api_base = backend.api_base();
    options.check_prerequisites_at_start = false;
    // Sessions fenced in as the owner's would be, with settings and a session network of the
    // benchmark's own.
    testing::TemporaryDirectory settings_folder;
    options.settings_path = settings_folder.path() + "/settings.ini";
    // Pid 1234567 gives suffix 34567, so the bridge is kbb34567 and the chain KB-BENCH-34567.
    const std::string suffix = std::to_string(QCoreApplication::applicationPid() % 100000);
    options.network_plan.network = "kestrova-bench-" + suffix;
    options.network_plan.bridge = "kbb" + suffix;
    options.network_plan.chain = "KB-BENCH-" + suffix;
    // Every dialog is answered at once with no choice, so no box waits for a click in the
    // offscreen run.
    dialogs::set_responder([](const dialogs::Request&) { return std::optional<int>(); });
    AgentGUI gui(options);
    kestrova::testing::set_entry_text(gui, "email_entry", "bench@kestrova.test");
    kestrova::testing::set_entry_text(gui, "password_entry", "bench-password");
    kestrova::testing::control<QPushButton>(gui, "login_button")->click();
    kestrova::testing::settle_flows(gui);
    kestrova::testing::control<QPushButton>(gui, "start_agent_button")->click();

    std::vector<double> to_started, poll_wait, work, raw;
    for (int run = 0; run < runs; ++run) {
        // The raw timing runs first in each iteration, before the booking, so its docker work does
        // not overlap the agent's.
        raw.push_back(plain_commands(relay, script));

        const int relay_port = testing::free_loopback_port();
        // Taken just before the booking call, so that call's own time counts toward every measure.
        const double booked = now_seconds();
        const std::string id = backend
                                   .book_session({{"email", "bench@kestrova.test"},
                                                  {"ssh_host", "127.0.0.1"},
                                                  {"ssh_port", relay_port},
                                                  {"ssh_username", relay.user()}})
                                   .at("id")
                                   .get<std::string>();
        nlohmann::json marked;
        // Checks every 20 ms for the mark_started request and has no time limit; it ends only once
        // that request appears.
        while (marked.is_null()) {
            QTest::qWait(20);
            const auto requests = backend.requests_to("/api/sessions/" + id + "/mark_started/");
            if (!requests.empty()) {
                marked = requests.at(0);
            }
        }
        double first_poll = 0;
        // The first pending_for_host poll at or after the booking is the first one that could have
        // seen it; if none qualifies, first_poll stays 0.
        for (const auto& request : backend.requests_to("/api/sessions/pending_for_host/")) {
            if (epoch_seconds(request) >= booked) {
                first_poll = epoch_seconds(request);
                break;
            }
        }
        // The total equals poll wait plus work: booked at 100.000, polled at 102.400 and marked at
        // 103.100 give 3.100 = 2.400 + 0.700.
        to_started.push_back(epoch_seconds(marked) - booked);
        poll_wait.push_back(first_poll - booked);
        work.push_back(epoch_seconds(marked) - first_poll);
        report("run " + std::to_string(run + 1) + ": booking to mark started " +
               seconds(to_started.back()) + " (poll wait " + seconds(poll_wait.back()) + ", work " +
               seconds(work.back()) + "); raw docker and ssh " + seconds(raw.back()) + "\n");
        backend.complete_session(id);
        QTest::qWait(6000);  // the completed check tears it down
        // Forced removal by the name container_name derives from the session id, in case a
        // container is still there after the wait.
        remove_container(host::container_name(id));
    }
    kestrova::testing::control<QPushButton>(gui, "stop_agent_button")->click();
    kestrova::testing::settle_flows(gui);
    // The rules and the network belong to the benchmark's own plan, so they are removed only after
    // the agent has stopped.
    host::remove_rules(options.network_plan);
    remove_network(options.network_plan.network);

    // The ratio of medians minus one: work of 2.10 s against raw of 2.00 s gives 0.05, which
    // prints as 5.000000 %.
    const double overhead = median(work) / median(raw) - 1.0;
    report("median booking to mark started  " + seconds(median(to_started)) + "\n" +
           "median wait for the next poll    " + seconds(median(poll_wait)) + " (at most 5 s)\n" +
           "median work after the poll       " + seconds(median(work)) + "\n" +
           "median raw docker and ssh        " + seconds(median(raw)) + "\n" +
           "agent overhead over raw commands " + std::to_string(overhead * 100.0) +
           " % (target <= 5 %)\n");
    // _Exit skips destructors, so the backend, relay, fake programs and temporary folder objects
    // are not destroyed here.
    std::_Exit(0);  // the window's background threads are not waited for
}

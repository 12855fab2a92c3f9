// Sessions served through the agent are fenced in by the owner's settings: limits and the
// isolated network on the real engine, refusal when the isolation rules cannot be installed,
// and the disk watch over the agent's own containers only.
#include <unistd.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <future>

#include "host/process_runner.h"
#include "host/session_containers.h"
#include "host/session_image.h"
#include "host/session_limits.h"
#include "tests/agent/agent_world.h"
#include "tests/support/renter_attacks.h"
#include "tests/support/renter_client.h"

using kestrova::testing::AgentWorld;
using kestrova::testing::control;
using kestrova::testing::free_loopback_port;
using kestrova::testing::renter_runs;
using namespace std::chrono_literals;

namespace {

// Runs the docker binary at its fixed path with the given arguments. Each call is capped at 120
// seconds, so a hung engine call fails the step instead of stalling the whole test.
kestrova::process::RunResult docker(const kestrova::process::Command& arguments) {
    kestrova::process::Command command{"/usr/bin/docker"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    kestrova::process::RunOptions bounded;
    bounded.time_limit = 120s;
    return kestrova::process::run(command, bounded);
}

// Returns what docker inspect prints for a Go template. That output ends in a newline, which is
// why every expected value compared against it ends in "\n".
std::string inspect(const std::string& container, const std::string& format) {
    return docker({"inspect", "--format", format, container}).standard_output;
}

// Reads the SSH password the backend holds for the session; nlohmann's at() throws if the session
// has no such field.
std::string session_password(AgentWorld& world, const std::string& session_id) {
    return world.backend.session(session_id).at("ssh_password").get<std::string>();
}

QString label_text(AgentWorld& world, const char* name) {
    return control<QLabel>(*world.gui, name)->text();
}

// A container of the test's own, not one the agent serves; removed when the object goes.
class ForeignContainer {
  public:
    // The process id in the name keeps parallel test runs apart. The forced removal first clears a
    // leftover of the same name, and its result is ignored. The container runs sleep 600 from the
    // session image with its entrypoint replaced, and ok_ records whether that start exited 0.
    ForeignContainer() : name_("kestrova-foreign-" + std::to_string(::getpid())) {
        docker({"rm", "-f", name_});
        ok_ = docker({"run", "-d", "--name", name_, "--entrypoint", "sleep",
                      kestrova::host::build_session_image(), "600"})
                  .exit_code == 0;
    }
    // Removes the container forcibly whether or not it ever started.
    ~ForeignContainer() { docker({"rm", "-f", name_}); }
    ForeignContainer(const ForeignContainer&) = delete;
    ForeignContainer& operator=(const ForeignContainer&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    bool ok_ = false;
};

// 1100 MiB is 1,153,433,600 bytes, about 7% over the 1 GiB disk limit of 1,073,741,824 bytes, so
// both writers below cross it.
constexpr long long over_one_gib = 1100LL * 1024 * 1024;

}  // namespace

class AgentIsolationTest : public QObject {
    Q_OBJECT

  private slots:
    void a_served_session_has_the_owners_limits_and_network_and_only_it_is_watched_for_disk() {
        // A 2-second disk check keeps the pause, and the 12-second wait that counts its warnings,
        // short.
        AgentWorld world({.adjust = [](kestrova::AgentGUIOptions& options) {
            options.session_disk_check_interval = 2s;
        }});
        // Starts from the engine's default limits and overrides each figure that the checks below
        // read back.
        const auto machine = kestrova::host::engine_resources();
        QVERIFY(machine.has_value());
        auto limits = kestrova::host::default_limits(*machine);
        limits.memory_mib = 768;
        limits.cpus = 1;
        limits.pids = 300;
        limits.shm_mib = 256;
        limits.disk_gib = 1;
        {
            // The inner scope destroys the QSettings, which writes the limits to the file before
            // the agent is started and reads them.
            QSettings settings(QString::fromStdString(world.settings_path), QSettings::IniFormat);
            kestrova::host::save_limits(settings, limits);
        }

        const int relay_port = free_loopback_port();
        const std::string session_id = world.serve_booked_session(relay_port);
        QVERIFY(!session_id.empty());
        const std::string container = kestrova::host::container_name(session_id);
        // 768 MiB is 805,306,368 bytes. A swap limit equal to the memory limit leaves no swap on
        // top, and 1 CPU is 1,000,000,000 NanoCpus.
        QCOMPARE(inspect(container,
                         "{{.HostConfig.Memory}} {{.HostConfig.MemorySwap}} "
                         "{{.HostConfig.NanoCpus}} {{.HostConfig.PidsLimit}} "
                         "{{.HostConfig.CapDrop}} {{.HostConfig.NetworkMode}}"),
                 "805306368 805306368 1000000000 300 [ALL] " + world.network_plan.network + "\n");
        QCOMPARE(renter_runs(relay_port, session_password(world, session_id), "echo served"),
                 std::optional<std::string>("served\n"));
        QCOMPARE(label_text(world, "isolation_status"),
                 QStringLiteral("Sessions isolated from this machine's network"));
        QCOMPARE(label_text(world, "limits_label"),
                 QStringLiteral("Limits per session: 768 MiB memory, 1 CPU, 300 processes, 1 GiB "
                                "disk"));

        // A fork loop and a memory hog end inside the container, while the window goes on
        // answering and the agent on polling; the renter's session lives on.
        const std::string password = session_password(world, session_id);
        // Counts the agent's polls for pending sessions; a count that grows during an attack shows
        // the agent kept polling.
        const auto polls = [&] {
            return world.backend.requests_to("/api/sessions/pending_for_host/").size();
        };
        // Each script is paired with text its output must contain. 137 is the shell's 128 plus
        // signal 9, the status of a killed process.
        const std::pair<const char*, const char*> attacks[] = {
            {kestrova::testing::renter_attacks::fork_loop_python, "stopped after "},
            {kestrova::testing::renter_attacks::memory_hog_python, "ended with 137"},
        };
        for (const auto& [script, outcome] : attacks) {
            const std::size_t polls_before = polls();
            // Runs on its own thread so this one can keep turning the Qt event loop. The script is
            // copied into the lambda and written out inside single quotes, so it must contain none
            // of its own.
            auto attack = std::async(std::launch::async, [&, script = std::string(script)] {
                return renter_runs(relay_port, password,
                                   "printf '%s' '" + script +
                                       "' > /tmp/attack.py; python3 /tmp/attack.py; "
                                       "echo ended with $?");
            });
            // A 50 ms timer that only fires if events are processed; ticks > 0 shows the window
            // stayed responsive during the attack.
            int ticks = 0;
            QTimer ticker;
            connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            ticker.start(50);
            // Waits through qWait rather than a blocking get() so timers and network events keep
            // being handled.
            while (attack.wait_for(0s) != std::future_status::ready) {
                QTest::qWait(20);
            }
            const auto output = attack.get();
            QVERIFY(output.has_value());
            QVERIFY2(output->find(outcome) != std::string::npos, output->c_str());
            QVERIFY(ticks > 0);
            // Allows up to 15 seconds for at least one poll beyond the count taken before the
            // attack.
            QTRY_VERIFY_WITH_TIMEOUT(polls() > polls_before, 15000);
            QCOMPARE(renter_runs(relay_port, password, "echo alive"),
                     std::optional<std::string>("alive\n"));
        }

        // Both write past the disk limit; only the agent's own container is paused.
        ForeignContainer foreign;
        QVERIFY(foreign.ok());
        // Writes over_one_gib zero bytes to whatever path is appended.
        const std::string fill = "head -c " + std::to_string(over_one_gib) + " /dev/zero > ";
        QCOMPARE(docker({"exec", foreign.name(), "sh", "-c", fill + "/tmp/filler"}).exit_code, 0);
        // The && means "written" only appears if head completed the whole write inside the
        // session.
        QCOMPARE(renter_runs(relay_port, session_password(world, session_id),
                             fill + "~/filler && echo written"),
                 std::optional<std::string>("written\n"));
        // Only the start of the warning is matched, since the rest of the text carries the written
        // amount.
        const QString paused =
            QString::fromStdString("[WARNING] Session container " + container + " has written ");
        QVERIFY2(world.wait_for_log(paused, 60s), qPrintable(world.log_lines().join('\n')));
        QVERIFY(world.log_has("paused, so that it writes nothing more"));
        // The session container is paused while the foreign one, past the same limit, keeps
        // running: only the agent's own containers are watched.
        QCOMPARE(inspect(container, "{{.State.Status}}"), std::string("paused\n"));
        QCOMPARE(inspect(foreign.name(), "{{.State.Status}}"), std::string("running\n"));
        // Told once, not at every check.
        QTest::qWait(12000);
        QCOMPARE(world.log_count(paused), 1);
        world.screenshot(QStringLiteral("isolated_session"));
    }

    void without_isolation_rules_the_session_waits_until_the_owner_switches_isolation_off() {
        // The process id makes the chain name unique, so no such chain exists on the host.
        const std::string missing_hook = "KT-NO-HOOK-" + std::to_string(::getpid());
        AgentWorld world({.adjust = [&](kestrova::AgentGUIOptions& options) {
            // As on an engine whose firewall support is off: the helper cannot hook its rules.
            options.network_plan.hook_chain = missing_hook;
        }});
        QVERIFY(world.sign_in());
        world.press(control<QPushButton>(*world.gui, "start_agent_button"));
        const std::string session_id = world.book_session(free_loopback_port());
        const QString refused = QStringLiteral(
            "[ERROR] Session not started: renters could not be kept off this machine's network (");
        // Refusal is awaited for up to 300 seconds, and the log is printed on failure.
        QVERIFY2(world.wait_for_log(refused, 300s), qPrintable(world.log_lines().join('\n')));
        QVERIFY(world.log_has(QString::fromStdString("has no " + missing_hook + " chain")));
        // Passes go on trying; the refusal is said once and nothing is started.
        QTest::qWait(12000);
        // After several more passes each line appears once, including the session's processing
        // line, so retries log nothing new.
        QCOMPARE(world.log_count(QStringLiteral("[ERROR] Session not started")), 1);
        QCOMPARE(world.log_count(refused), 1);
        QCOMPARE(world.log_count(QString::fromStdString("Processing new session: " + session_id)),
                 1);
        QVERIFY(!world.log_has(QStringLiteral("[SUCCESS] Session")));
        // The anchored name filter with -a matches exactly this container, stopped or not; empty
        // output means none was ever created.
        QCOMPARE(docker({"ps", "-aq", "--filter",
                         "name=^" + kestrova::host::container_name(session_id) + "$"})
                     .standard_output,
                 std::string());
        // The refused session stays PENDING at the backend, which lets it start later.
        QCOMPARE(world.backend.session(session_id).at("status").get<std::string>(),
                 std::string("PENDING"));
        QCOMPARE(label_text(world, "isolation_status"),
                 QStringLiteral("Sessions refused: network isolation cannot be put in place"));

        // The owner switches isolation off in the settings; the waiting session starts with it
        // off, and the window says so.
        world.press(control<QPushButton>(*world.gui, "settings_button"));
        // The dialog may take time to appear, so it is polled for up to 60 seconds.
        QVERIFY(QTest::qWaitFor(
            [&] { return control<QDialog>(*world.gui, "settings_dialog") != nullptr; }, 60000));
        // Unchecking and saving isolation is what lets the waiting session start on the agent's
        // next pass.
        control<QCheckBox>(*world.gui, "settings_isolation")->setChecked(false);
        QTest::mouseClick(control<QPushButton>(*world.gui, "settings_save"), Qt::LeftButton);
        QVERIFY2(world.wait_for_log(
                     QString::fromStdString("[SUCCESS] Session " + session_id + " ready"), 300s),
                 qPrintable(world.log_lines().join('\n')));
        QCOMPARE(world.log_count(QStringLiteral("[WARNING] Network isolation is switched off")), 1);
        // The container is outside the isolated network now, though its exact network mode is not
        // checked.
        QVERIFY(inspect(kestrova::host::container_name(session_id),
                        "{{.HostConfig.NetworkMode}}") != world.network_plan.network + "\n");
        QCOMPARE(label_text(world, "isolation_status"),
                 QStringLiteral("Network isolation off: renters reach this machine's network"));
    }
};

// Creates the application and runs the private slots in declaration order.
QTEST_MAIN(AgentIsolationTest)
#include "agent_isolation_test.moc"

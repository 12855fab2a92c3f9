// The agent ended hard while it serves a session, on real parts (the development backend, the
// Docker engine, an OpenSSH relay): its tunnels end with it, and the next start picks the session
// up again, or removes it when the backend completed it meanwhile.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "host/process_runner.h"
#include "host/session_containers.h"
#include "host/session_image.h"
#include "tests/agent/agent_process.h"
#include "tests/agent/agent_world.h"
#include "tests/support/renter_client.h"
#include "tests/support/window_controls.h"

using kestrova::testing::AgentProcess;
using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::processes_matching;
using kestrova::testing::renter_runs;
using namespace std::chrono_literals;

namespace {

bool container_exists(const std::string& session_id) {
    kestrova::process::RunOptions bounded;
    bounded.time_limit = 60s;
    const auto result =
        kestrova::process::run({"/usr/bin/docker", "ps", "-aq", "--filter",
                                "name=^" + kestrova::host::container_name(session_id) + "$"},
                               bounded);
    return !result.standard_output.empty();
}

// The session's container as the engine lists it; unset when there is none.
std::optional<kestrova::host::SessionContainer> session_container(const std::string& session_id) {
    const auto containers = kestrova::host::list_session_containers();
    const auto* found = kestrova::host::find_session_container(containers, session_id);
    return found ? std::optional(*found) : std::nullopt;
}

bool stop_container(const std::string& container_id) {
    kestrova::process::RunOptions bounded;
    bounded.time_limit = 60s;
    return kestrova::process::run({"/usr/bin/docker", "stop", container_id}, bounded).exit_code ==
           0;
}

}  // namespace

class AgentRestartTest : public QObject {
    Q_OBJECT

  private slots:
    void a_killed_agent_takes_its_tunnels_along_and_resumes_on_its_next_start() {
        AgentWorld world;
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        const std::string tunnel = "-R " + std::to_string(relay_port) + ":127.0.0.1:";
        const auto mark_started_calls = [&] {
            return world.backend.requests_to("/api/sessions/" + session_id + "/mark_started/")
                .size();
        };

        AgentProcess agent(world);
        agent.start();
        const QString ready = QString::fromStdString("[SUCCESS] Session " + session_id + " ready");
        QVERIFY2(agent.wait_for_output(ready, 600s), qPrintable(agent.output()));
        const std::string password =
            world.backend.session(session_id).at("ssh_password").get<std::string>();
        QVERIFY(renter_runs(relay_port, password, "true").has_value());
        QCOMPARE(processes_matching(tunnel), 1);
        agent.screenshot(QStringLiteral("restart-1-serving"));

        // Killed: its ssh goes with it.
        agent.kill();
        QElapsedTimer gone;
        gone.start();
        QTRY_COMPARE_WITH_TIMEOUT(processes_matching(tunnel), 0, 2000);
        qInfo("tunnel gone %lld ms after the agent was killed", gone.elapsed());

        // Started again: the session is resumed, not provisioned again, and the renter gets in
        // with the password of the first start.
        agent.start();
        QVERIFY2(
            agent.wait_for_output(QString::fromStdString("Resumed session " + session_id), 120s),
            qPrintable(agent.output()));
        QElapsedTimer back;
        back.start();
        const auto output = renter_runs(relay_port, password, "echo back-as-$(whoami)");
        QVERIFY2(output.has_value(), qPrintable(agent.output()));
        QCOMPARE(*output, std::string("back-as-kestuser\n"));
        qInfo("renter back in %lld ms after the resume was logged", back.elapsed());
        agent.screenshot(QStringLiteral("restart-2-resumed-after-kill"));
        QTest::qWait(6000);  // a pass or two: the pending session is not provisioned again
        QVERIFY(!agent.output().contains(
            QString::fromStdString("Processing new session: " + session_id)));
        QCOMPARE(mark_started_calls(), std::size_t{1});

        // Completed while the agent was down: the next start removes it.
        agent.kill();
        world.backend.complete_session(session_id);
        QVERIFY(container_exists(session_id));
        agent.start();
        QVERIFY2(agent.wait_for_output(
                     QString::fromStdString("Session " + session_id +
                                            " was completed while the agent was stopped"),
                     120s),
                 qPrintable(agent.output()));
        QVERIFY(!container_exists(session_id));
        QVERIFY(!agent.output().contains(QString::fromStdString("Resumed session " + session_id)));
        agent.screenshot(QStringLiteral("restart-3-completed-while-down-removed"));
        agent.kill();
    }

    // A reboot (or "docker stop") stops the renter's container while the agent is down: the next
    // Start runs that same container again, with the renter's files and password, and the backend
    // hears "started" once in all. So it goes when the ledger was lost meanwhile too: the pass
    // takes the container up instead of making a new one in its place.
    void a_stopped_container_of_an_active_session_runs_again_with_the_renters_files() {
        AgentWorld world;
        const int relay_port = free_loopback_port();
        const std::string session_id = world.serve_booked_session(relay_port);
        QVERIFY(!session_id.empty());
        const std::string password =
            world.backend.session(session_id).at("ssh_password").get<std::string>();
        QVERIFY(renter_runs(relay_port, password, "echo kept > ~/work.txt").has_value());
        const auto first = session_container(session_id);
        QVERIFY(first.has_value());

        for (const bool ledger_lost : {false, true}) {
            world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
            QVERIFY(stop_container(first->id));
            QVERIFY(!session_container(session_id)->running);
            if (ledger_lost) {
                QVERIFY(QFile::remove(QString::fromStdString(world.ledger_path)));
            }
            world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
            const std::string how =
                ledger_lost ? "its container was taken up" : "its container was started again";
            QVERIFY2(
                world.wait_for_log(
                    QString::fromStdString("Resumed session " + session_id + ": " + how), 120s),
                qPrintable(world.log_lines().join('\n')));
            const auto output = renter_runs(relay_port, password, "cat ~/work.txt");
            QVERIFY2(output.has_value(), qPrintable(world.log_lines().join('\n')));
            QCOMPARE(*output, std::string("kept\n"));
            QCOMPARE(session_container(session_id)->id, first->id);
        }
        QCOMPARE(world.backend.requests_to("/api/sessions/" + session_id + "/mark_started/").size(),
                 std::size_t{1});
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }
};

QTEST_MAIN(AgentRestartTest)
#include "agent_restart_test.moc"

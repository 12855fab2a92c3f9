// The agent serving a renter from end to end on real parts: the development backend, the Docker
// engine with the session image, and an OpenSSH relay on 127.0.0.1.
#include <signal.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "agent/session_supervisor.h"
#include "app/sized_views.h"
#include "host/session_image.h"
#include "tests/agent/agent_world.h"
#include "tests/support/process_table.h"
#include "tests/support/renter_client.h"

using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::processes_matching;
using kestrova::testing::renter_login;
using kestrova::testing::renter_runs;
using namespace std::chrono_literals;

namespace {

int metrics_reports(AgentWorld& world, const std::string& session_id) {
    return static_cast<int>(world.backend.session(session_id).at("metrics").size());
}

bool container_running(const std::string& session_id) {
    kestrova::process::RunOptions bounded;
    bounded.time_limit = 60s;
    const auto result =
        kestrova::process::run({"/usr/bin/docker", "ps", "-q", "--filter",
                                "name=^" + kestrova::host::container_name(session_id) + "$"},
                               bounded);
    return !result.standard_output.empty();
}

// Milliseconds until a renter's login through the relay succeeds, tried again and again; -1 when
// none succeeded within `limit`. Each attempt is cut off at the limit, so a login that is still
// under way when the time is up counts as none.
qint64 until_renter_gets_in(int relay_port, const std::string& password,
                            std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const std::chrono::milliseconds left = limit - std::chrono::milliseconds(timer.elapsed());
        if (left <= std::chrono::milliseconds(0)) {
            return -1;
        }
        if (renter_login(relay_port, password, "true", left).exit_code == 0) {
            const qint64 elapsed = timer.elapsed();
            return elapsed <= limit.count() ? elapsed : -1;
        }
        QTest::qWait(250);
    }
}

}  // namespace

class AgentEndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    void a_booked_session_is_served_and_torn_down() {
        AgentWorld world;
        QVERIFY(world.sign_in());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QVERIFY(!kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button")
                     ->isEnabled());
        QVERIFY(
            kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button")->isEnabled());
        QCOMPARE(kestrova::testing::progress_text(*world.gui), std::string("Agent starting..."));

        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        const QString ready = QString::fromStdString("[SUCCESS] Session " + session_id + " ready");
        QVERIFY2(world.wait_for_log(ready, 600s), qPrintable(world.log_lines().join('\n')));

        // The backend was told the session started, with a fresh 12-character password.
        const auto session = world.backend.session(session_id);
        QCOMPARE(session.at("status").get<std::string>(), std::string("ACTIVE"));
        const std::string password = session.at("ssh_password").get<std::string>();
        QCOMPARE(password.size(), std::size_t{12});

        // A renter reaches the container through the relay and runs a command inside it.
        const auto output = renter_runs(relay_port, password, "echo served-by-$(whoami)");
        QVERIFY(output.has_value());
        QCOMPARE(*output, std::string("served-by-kestuser\n"));

        // Metrics arrive about every 2 seconds.
        const int reports_before = metrics_reports(world, session_id);
        QTest::qWait(4500);
        const int reports_after = metrics_reports(world, session_id);
        QVERIFY2(reports_after - reports_before >= 2 && reports_after - reports_before <= 3,
                 qPrintable(QString::number(reports_after - reports_before)));

        // The session list shows the session's row.
        QTRY_VERIFY_WITH_TIMEOUT(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                                         ->topLevelItemCount() == 1,
                                 15000);
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItem(0)
                     ->text(0),
                 QString::fromStdString(session_id.substr(0, 8)));

        // The backend completes the session: it is torn down.
        world.backend.complete_session(session_id);
        const QString cleaned =
            QString::fromStdString("[SUCCESS] Cleaned up session " + session_id);
        QVERIFY(world.wait_for_log(cleaned, 60s));
        QVERIFY(
            world.log_has(QString::fromStdString("Terminated tunnel for session " + session_id)));
        QVERIFY(
            world.log_has(QString::fromStdString("Removed container for session " + session_id)));
        QVERIFY(!container_running(session_id));
        const int reports_at_cleanup = metrics_reports(world, session_id);
        QTest::qWait(3000);
        QVERIFY(metrics_reports(world, session_id) <= reports_at_cleanup + 1);
        QCOMPARE(processes_matching("-R " + std::to_string(relay_port) + ":127.0.0.1:"), 0);

        // Stop and sign-out leave nothing behind.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        QVERIFY(world.wait_for_log("[SUCCESS] Agent stopped", 10s));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "logout_button"));
        QVERIFY(world.gui->runtime().supervisor().handled_count() == 0);
        QVERIFY(world.gui->runtime().supervisor().worker_count() == 0);
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItemCount(),
                 0);

        // The password never reached the log.
        QVERIFY(!world.log_has(QString::fromStdString(password)));
    }

    void a_tunnel_heals_after_its_ssh_is_killed_and_after_a_relay_outage() {
        AgentWorld world;
        const int relay_port = free_loopback_port();
        const std::string session_id = world.serve_booked_session(relay_port);
        QVERIFY(!session_id.empty());
        const std::string password =
            world.backend.session(session_id).at("ssh_password").get<std::string>();
        QVERIFY(renter_runs(relay_port, password, "true").has_value());
        const std::string tunnel = "-R " + std::to_string(relay_port) + ":127.0.0.1:";

        // The tunnel's ssh is killed: a renter gets in again within 10 s.
        const auto ssh = kestrova::testing::processes_with(tunnel);
        QCOMPARE(ssh.size(), std::size_t{1});
        ::kill(ssh.front(), SIGKILL);
        const qint64 after_kill = until_renter_gets_in(relay_port, password, 10s);
        QVERIFY2(after_kill >= 0, qPrintable(world.log_lines().join('\n')));
        qInfo("renter back in %lld ms after the tunnel's ssh was killed", after_kill);
        const QString restarted =
            QString::fromStdString("Tunnel for session " + session_id + " restarted");
        QVERIFY(world.wait_for_log(restarted, 5s));
        world.screenshot(QStringLiteral("heal-1-after-ssh-killed"));

        // The relay is down for 20 s: the renter gets back in once it is up, with nothing done
        // on the agent.
        world.relay->stop();
        QTest::qWait(20000);
        world.relay->start();
        const qint64 after_outage = until_renter_gets_in(relay_port, password, 90s);
        QVERIFY2(after_outage >= 0, qPrintable(world.log_lines().join('\n')));
        qInfo("renter back in %lld ms after the relay came back", after_outage);
        world.screenshot(QStringLiteral("heal-2-after-relay-restart"));
        // Restarts were spaced out: at most one per back-off step during the outage.
        QVERIFY(world.log_count(restarted) <= 8);
        QCOMPARE(processes_matching(tunnel), 1);

        // Stop ends the watch first: the tunnel stays ended.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        QVERIFY(world.wait_for_log("[SUCCESS] Agent stopped", 10s));
        QTest::qWait(3000);
        QCOMPARE(processes_matching(tunnel), 0);
    }

    void stop_ends_tunnels_and_workers_but_leaves_containers() {
        AgentWorld world;
        const int relay_port = free_loopback_port();
        const std::string session_id = world.serve_booked_session(relay_port);
        QVERIFY(!session_id.empty());
        const std::string tunnel = "-R " + std::to_string(relay_port) + ":127.0.0.1:";
        QCOMPARE(processes_matching(tunnel), 1);

        // Sign-out while the agent runs stops it first.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "logout_button"));
        QVERIFY(world.wait_for_log("[SUCCESS] Logged out", 10s));
        QVERIFY(
            world.log_has(QString::fromStdString("Terminated tunnel for session " + session_id)));
        QVERIFY(world.log_has("[SUCCESS] Agent stopped"));
        QVERIFY(!kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button")
                     ->isEnabled());
        QVERIFY(
            !kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button")->isEnabled());
        QCOMPARE(processes_matching(tunnel), 0);
        QVERIFY(container_running(session_id));

        const int reports = metrics_reports(world, session_id);
        QTest::qWait(5000);
        QVERIFY(metrics_reports(world, session_id) <= reports + 1);
        // Nothing refills the emptied session list after sign-out.
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItemCount(),
                 0);
    }
};

QTEST_MAIN(AgentEndToEndTest)
#include "agent_end_to_end_test.moc"

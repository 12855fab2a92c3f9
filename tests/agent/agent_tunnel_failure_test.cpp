// Sessions whose relay fails the tunnel, on real parts: every failure ends in the tunnel-failure
// branch (report, container removed, log line) soon after ssh starts, and never in mark started.
#include <QPushButton>
#include <QTest>
#include <functional>

#include "agent/session_supervisor.h"
#include "host/session_image.h"
#include "tests/agent/agent_world.h"

using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::RelaySshd;
using namespace std::chrono_literals;

namespace {

bool container_exists(const std::string& session_id) {
    kestrova::process::RunOptions bounded;
    bounded.time_limit = 60s;
    const auto result =
        kestrova::process::run({"/usr/bin/docker", "ps", "-a", "-q", "--filter",
                                "name=^" + kestrova::host::container_name(session_id) + "$"},
                               bounded);
    return !result.standard_output.empty();
}

// Books one session, starts the agent and checks that the session ends in the tunnel-failure
// branch within the tunnel's answer limit of ssh starting. `arrange` points the world's ssh at
// the failing relay and gives the relay port to book.
void expect_tunnel_failure(const std::function<int(AgentWorld&)>& arrange) {
    AgentWorld world;
    const int relay_port = arrange(world);
    QVERIFY(world.sign_in());
    const std::string session_id = world.book_session(relay_port);
    world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));

    // The first image build may take long; the clock starts when ssh does.
    QTRY_VERIFY_WITH_TIMEOUT(!world.fakes.calls("ssh").empty(), 600000);
    const QString failed = QString::fromStdString("[ERROR] Tunnel failed for session " +
                                                  session_id + "; container removed");
    QVERIFY2(world.wait_for_log(failed, 10s), qPrintable(world.log_lines().join('\n')));

    const auto session = world.backend.session(session_id);
    QCOMPARE(session.at("connection_reports").size(), std::size_t{1});
    QCOMPARE(session.at("connection_reports").at(0).at("body").at("status").get<std::string>(),
             std::string("ERROR"));
    QVERIFY(world.backend.requests_to("/api/sessions/" + session_id + "/mark_started/").empty());
    QVERIFY(!world.log_has(QString::fromStdString("[SUCCESS] Session " + session_id + " ready")));
    QVERIFY(!container_exists(session_id));
    QCOMPARE(world.gui->runtime().supervisor().worker_count(), std::size_t{0});
    world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
}

}  // namespace

class AgentTunnelFailureTest : public QObject {
    Q_OBJECT

  private slots:
    void a_relay_that_refuses_the_login() {
        RelaySshd refusing(RelaySshd::Options{.accepts_client_key = false});
        expect_tunnel_failure([&](AgentWorld& world) {
            world.fakes.add("ssh", refusing.ssh_wrapper_body());
            return free_loopback_port();
        });
    }

    void a_relay_port_already_taken_on_the_relay() {
        kestrova::testing::SilentListener taken;
        expect_tunnel_failure([&](AgentWorld&) { return taken.port(); });
    }

    void a_relay_that_is_down_at_the_first_start_serves_the_session_once_it_is_back() {
        AgentWorld world;
        world.relay->stop();
        QVERIFY(world.sign_in());
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const QString failed = QString::fromStdString("[ERROR] Tunnel failed for session " +
                                                      session_id + "; container removed");
        QVERIFY2(world.wait_for_log(failed, 600s), qPrintable(world.log_lines().join('\n')));

        world.relay->start();
        const QString ready = QString::fromStdString("[SUCCESS] Session " + session_id + " ready");
        QVERIFY2(world.wait_for_log(ready, 60s), qPrintable(world.log_lines().join('\n')));
        QCOMPARE(world.log_count(failed), 1);
        // The backend heard of the failure once, then that the session started.
        const auto session = world.backend.session(session_id);
        QCOMPARE(session.at("connection_reports").size(), std::size_t{1});
        QCOMPARE(world.backend.requests_to("/api/sessions/" + session_id + "/mark_started/").size(),
                 std::size_t{1});
        QVERIFY(kestrova::testing::wait_until_accepting(relay_port, 10s));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    void a_relay_that_is_not_listening() {
        const int dead_port = free_loopback_port();
        expect_tunnel_failure([&](AgentWorld& world) {
            world.fakes.add("ssh", "exec '" + world.relay->real_ssh() + "' -F '" +
                                       world.relay->client_config() + "' -p " +
                                       std::to_string(dead_port) + " \"$@\"");
            return free_loopback_port();
        });
    }
};

QTEST_MAIN(AgentTunnelFailureTest)
#include "agent_tunnel_failure_test.moc"

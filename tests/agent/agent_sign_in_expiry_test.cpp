// Serving while the backend stops taking the sign-in, and while the owner pauses new rentals:
// renewal keeps serving, an expiry without renewal is told once and leaves live sessions up,
// signing in again tears completed sessions down at once; a pause holds new sessions back.
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "agent/agent_runtime.h"
#include "agent/session_supervisor.h"
#include "tests/agent/agent_world.h"
#include "tests/support/renter_client.h"

using kestrova::AgentGUIOptions;
using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using namespace std::chrono_literals;

namespace {

// Part of the line logged when the backend refuses the sign-in; counting it checks that an expiry
// is told only once.
const QString expiry_line = QStringLiteral("no longer accepts this sign-in");

// Reports the backend stored for the session, read as the size of its "metrics" entry.
std::size_t metrics_reports(AgentWorld& world, const std::string& session_id) {
    return world.backend.session(session_id).at("metrics").size();
}

QString ready_line(const std::string& session_id) {
    return QString::fromStdString("[SUCCESS] Session " + session_id + " ready");
}

QString processing_line(const std::string& session_id) {
    return QString::fromStdString("Processing new session: " + session_id);
}

std::string password_of(AgentWorld& world, const std::string& session_id) {
    return world.backend.session(session_id).at("ssh_password").get<std::string>();
}

QPushButton* button(AgentWorld& world, const char* name) {
    return kestrova::testing::control<QPushButton>(*world.gui, name);
}

}  // namespace

class AgentSignInExpiryTest : public QObject {
    Q_OBJECT

  private slots:
    // A 403 and a 500 row, so client and server errors are both shown to warn once per outage.
    void metrics_answered_with_an_error_status_warn_once_per_outage_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("client error") << 403;
        QTest::newRow("server error") << 500;
    }
    void metrics_answered_with_an_error_status_warn_once_per_outage() {
        QFETCH(int, status);
        AgentWorld world(AgentWorld::Options{false, true, {}});
        QVERIFY(world.sign_in());
        const std::string session_id = world.book_session(free_loopback_port());
        // The first three metrics posts get `status`, later ones the normal reply; the outage thus
        // spans three failures followed by a recovery.
        world.backend.plant_reply("POST", "/api/sessions/" + session_id + "/update_gpu_metrics/",
                                  status, R"({"detail":"refused"})", 3);
        // Metrics start directly on the supervisor, so no container or tunnel is needed for this
        // session.
        world.gui->runtime().supervisor().start_metrics(session_id);
        const QString warning =
            QString::fromStdString("[WARNING] Metrics error for session " + session_id + ": HTTP " +
                                   std::to_string(status));
        QVERIFY2(world.wait_for_log(warning, 10s), qPrintable(world.log_lines().join('\n')));
        QVERIFY(world.wait_for_log(
            QString::fromStdString("Metrics for session " + session_id + " are reported again"),
            30s));
        // Three failed posts produce a single warning, and the recovery line closes the outage.
        QCOMPARE(world.log_count(QStringLiteral("Metrics error")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(metrics_reports(world, session_id) >= 1, 10000);
        // Tearing down stops the metrics reports started above.
        world.gui->runtime().supervisor().tear_down(session_id);
    }

    // Renewed with the refresh token where a refresh path is set, else by signing in again with
    // the sign-in the owner chose to keep.
    void serving_goes_on_across_expiries_data() {
        QTest::addColumn<bool>("with_refresh_path");
        QTest::newRow("refresh path") << true;
        QTest::newRow("kept sign-in") << false;
    }
    void serving_goes_on_across_expiries() {
        QFETCH(bool, with_refresh_path);
        AgentWorld world(AgentWorld::Options{
            true, false, [with_refresh_path](AgentGUIOptions& options) {
                // An empty refresh path leaves renewal to the kept sign-in, which is set just
                // below.
                options.token_refresh_path = with_refresh_path ? "/auth/refresh/" : "";
            }});
        if (!with_refresh_path) {
            world.gui->account().keep_credentials(world.email, world.password);
        }
        // Five-second tokens make several expiries happen while the sessions serve.
        world.backend.set_access_token_lifetime(5.0);
        const std::string first = world.serve_booked_session(free_loopback_port());
        QVERIFY(!first.empty());
        // Past at least one more expiry, a new booking is still taken and reports still arrive.
        QTest::qWait(6000);
        // This count is taken after the wait, so the three reports demanded later come from after
        // at least one more expiry.
        const auto reports = metrics_reports(world, first);
        const int relay_port = free_loopback_port();
        const std::string second = world.book_session(relay_port);
        QVERIFY2(world.wait_for_log(ready_line(second), 600s),
                 qPrintable(world.log_lines().join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(metrics_reports(world, first) >= reports + 3, 15000);
        QVERIFY(kestrova::testing::renter_runs(relay_port, password_of(world, second), "true")
                    .has_value());
        // Each renewal went where it should: refreshes, or sign-ins beyond the owner's own.
        const std::size_t renewals =
            world.backend.requests_to(with_refresh_path ? "/api/auth/refresh/" : "/api/auth/login/")
                .size() -
            (with_refresh_path ? 0 : 1);
        // With the kept sign-in, the owner's first login is subtracted: three login requests give
        // two renewals, the least that passes.
        QVERIFY2(renewals >= 2, qPrintable(QString::number(renewals)));
        // No expiry line, no loop error and a hidden notice show that renewal covered every
        // expiry.
        QCOMPARE(world.log_count(expiry_line), 0);
        QCOMPARE(world.log_count(QStringLiteral("Agent loop error")), 0);
        QVERIFY(
            !kestrova::testing::control<QLabel>(*world.gui, "sign_in_notice_label")->isVisible());
        world.press(button(world, "stop_agent_button"));
    }

    void an_expiry_without_renewal_is_told_once_and_signing_in_again_catches_up() {
        AgentWorld world;
        // The window is shown because the notice label can only report itself visible inside a
        // shown window.
        world.gui->window()->show();
        const int live_port = free_loopback_port();
        const std::string live = world.serve_booked_session(live_port);
        QVERIFY(!live.empty());
        // The short lifetime is set only once the session is served, so the expiry strikes while
        // serving and, in this world, is not renewed.
        world.backend.set_access_token_lifetime(5.0);
        QVERIFY2(world.wait_for_log(expiry_line, 20s), qPrintable(world.log_lines().join('\n')));
        auto* notice = kestrova::testing::control<QLabel>(*world.gui, "sign_in_notice_label");
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 5000);
        QVERIFY(notice->text().contains(QStringLiteral("Sign-in expired")));
        // Login stays enabled so the owner can sign in again.
        QVERIFY(button(world, "login_button")->isEnabled());

        // Passes go on quietly: a booking waits, the live session keeps its renter.
        const std::string booked = world.book_session(free_loopback_port());
        // Sixteen seconds leaves room for several passes, during which the booking must stay
        // untouched and the expiry untold again.
        QTest::qWait(16000);
        QCOMPARE(world.log_count(expiry_line), 1);
        QCOMPARE(world.log_count(QStringLiteral("Agent loop error")), 0);
        QVERIFY(!world.log_has(processing_line(booked)));
        QVERIFY(kestrova::testing::renter_runs(live_port, password_of(world, live), "true")
                    .has_value());
        world.screenshot(QStringLiteral("sign_in_expired"));

        // The live session completes meanwhile; signing in again ends it before the booking is
        // taken up.
        world.backend.complete_session(live);
        // Clearing the lifetime lets the new sign-in last.
        world.backend.set_access_token_lifetime(std::nullopt);
        QVERIFY(world.sign_in());
        QVERIFY(!notice->isVisible());
        QVERIFY2(world.wait_for_log(ready_line(booked), 600s),
                 qPrintable(world.log_lines().join('\n')));
        const QStringList lines = world.log_lines();
        // Log lines carry prefixes, so both are found with whole-line patterns. A missing tunnel
        // line gives -1 and a missing processing line makes `terminated < processing` false, so
        // either fails.
        const int terminated = lines.indexOf(QRegularExpression(
            QString::fromStdString(".*Terminated tunnel for session " + live + ".*")));
        const int processing =
            lines.indexOf(QRegularExpression(".*" + processing_line(booked) + ".*"));
        QVERIFY2(terminated >= 0 && terminated < processing, qPrintable(lines.join('\n')));
        QCOMPARE(world.log_count(expiry_line), 1);
        world.press(button(world, "stop_agent_button"));
    }

    void paused_rentals_hold_new_sessions_back_while_live_ones_serve() {
        AgentWorld world;
        const int live_port = free_loopback_port();
        const std::string live = world.serve_booked_session(live_port);
        QVERIFY(!live.empty());
        QPushButton* pause = button(world, "pause_rentals_button");
        // The button is a toggle that starts unpaused.
        QVERIFY(pause->isCheckable() && !pause->isChecked());
        world.press(pause);
        QVERIFY(pause->isChecked());
        QVERIFY(world.wait_for_log(QStringLiteral("New rentals paused"), 5s));

        const std::string booked = world.book_session(free_loopback_port());
        // Twelve seconds of passes in which the booking must not be taken up.
        QTest::qWait(12000);
        QVERIFY(!world.log_has(processing_line(booked)));
        QVERIFY(kestrova::testing::renter_runs(live_port, password_of(world, live), "true")
                    .has_value());
        {
            // The choice outlives the window: a new one starts paused.
            kestrova::AgentGUI again(world.controller_options());
            QVERIFY(kestrova::testing::control<QPushButton>(again, "pause_rentals_button")
                        ->isChecked());
            QVERIFY(again.runtime().rentals_paused());
        }
        // Completed sessions still go while paused.
        world.backend.complete_session(live);
        // Cleanup of a completed session is not held back by the pause.
        QVERIFY(world.wait_for_log(QString::fromStdString("[SUCCESS] Cleaned up session " + live),
                                   60s));
        QVERIFY(!world.log_has(processing_line(booked)));

        // Pressing again unchecks the toggle and lets the waiting booking through.
        world.press(pause);
        QVERIFY(world.wait_for_log(QStringLiteral("New rentals resumed"), 5s));
        QVERIFY2(world.wait_for_log(ready_line(booked), 600s),
                 qPrintable(world.log_lines().join('\n')));
        world.press(button(world, "stop_agent_button"));
        // The agent is stopped first; a window created after resuming starts unpaused, showing
        // that the resume was also kept.
        kestrova::AgentGUI resumed(world.controller_options());
        QVERIFY(
            !kestrova::testing::control<QPushButton>(resumed, "pause_rentals_button")->isChecked());
    }
};

// QTEST_MAIN builds the application and runs each private slot in turn, data functions feeding
// their rows.
QTEST_MAIN(AgentSignInExpiryTest)
#include "agent_sign_in_expiry_test.moc"

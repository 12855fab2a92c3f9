// How the agent behaves when a part fails: sessions without a relay, a Docker that refuses, a
// refused mark-started, a broken pending list, an unreachable backend (and one that comes back),
// and Stop racing a provisioning.
#include <QDateTime>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>

#include "agent/session_supervisor.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
#include "host/session_containers.h"
#include "tests/agent/agent_world.h"
#include "tests/support/renter_client.h"
#include "tests/support/stalling_proxy.h"

using kestrova::AgentGUIOptions;
using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::processes_matching;
using kestrova::testing::StallingProxy;
using namespace std::chrono_literals;

namespace {

// The backend records full paths, so callers pass only the part after "/api".
nlohmann::json requests_to(AgentWorld& world, const std::string& path) {
    return world.backend.requests_to("/api" + path);
}

// Seconds since the epoch at which the backend received a request.
double request_time(const nlohmann::json& request) {
    // The backend stamps each request with an ISO time with milliseconds; dividing by 1000 keeps
    // the fraction, so 1500 ms becomes 1.5 s and spacing checks such as 9.5 s can compare
    // sub-second gaps.
    const auto stamp = QDateTime::fromString(
        QString::fromStdString(request.at("time").get<std::string>()), Qt::ISODateWithMs);
    return static_cast<double>(stamp.toMSecsSinceEpoch()) / 1000.0;
}

// Kept outside the test class: moc does not read raw string literals in slot bodies.
const char* const list_with_third_record_without_id =
    R"([{"id":"aaaaaaaa-1"},{"id":"bbbbbbbb-2"},{"connection_status":"PENDING"},{"id":"cccccccc-4"}])";
// Body for planted 400 and 503 replies to mark_started.
const char* const refusal_body = R"({"detail":"refused"})";

}  // namespace

// Each slot builds its own AgentWorld, the backend, GUI and fakes, and drives the GUI through its
// named controls, then checks the log, the backend's recorded requests and the running processes.
class AgentFailurePathsTest : public QObject {
    Q_OBJECT

  private slots:
    // Covers the start and stop guards: Start before sign-in, Start twice, and Stop on an already
    // stopped agent.
    void start_needs_a_token_and_runs_once() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        std::vector<kestrova::dialogs::Request> asked;
        // Records every dialog and answers with no value, so no dialog waits for a user and the
        // test can count them.
        kestrova::dialogs::set_responder([&](const kestrova::dialogs::Request& request) {
            asked.push_back(request);
            return std::optional<int>();
        });
        emit kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button")->clicked();
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(asked[0].title, std::string("Error"));
        QCOMPARE(asked[0].text, std::string("Please login first"));
        QVERIFY(!world.gui->runtime().is_running());

        QVERIFY(world.sign_in());
        emit kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button")->clicked();
        emit kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button")->clicked();
        QCOMPARE(asked.size(), std::size_t{2});
        QCOMPARE(asked[1].title, std::string("Warning"));
        QCOMPARE(asked[1].text, std::string("Agent is already running"));

        // Stop with the agent stopped changes nothing, not even the log.
        emit kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button")->clicked();
        // The first Stop is settled and its success line awaited, and the snapshot is taken only
        // after a further pause, so late lines of that Stop cannot make the second comparison
        // differ.
        kestrova::testing::settle_flows(*world.gui);
        QVERIFY(world.wait_for_log("[SUCCESS] Agent stopped", 5s));
        QTest::qWait(400);
        const QStringList before = world.log_lines();
        emit kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button")->clicked();
        kestrova::testing::settle_flows(*world.gui);
        QTest::qWait(400);
        QCOMPARE(world.log_lines(), before);
    }

    void a_session_without_relay_reports_its_tunnel_failure_once() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        QVERIFY(world.sign_in());
        // One session has a null ssh_host and the other relay port 0; both must end in the same
        // tunnel failure.
        const std::string without_host =
            world.book_session(free_loopback_port(), {{"ssh_host", nullptr}});
        const std::string zero_port = world.book_session(0);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));

        for (const auto& session_id : {without_host, zero_port}) {
            const QString failed = QString::fromStdString("[ERROR] Tunnel failed for session " +
                                                          session_id + "; container removed");
            QVERIFY2(world.wait_for_log(failed, 600s), qPrintable(world.log_lines().join('\n')));
            const auto session = world.backend.session(session_id);
            // Exactly one connection report per session, with status ERROR and the fixed message,
            // and no password stored for it.
            QCOMPARE(session.at("connection_reports").size(), std::size_t{1});
            const auto& report = session.at("connection_reports").at(0).at("body");
            QCOMPARE(report.at("status").get<std::string>(), std::string("ERROR"));
            QCOMPARE(report.at("error_message").get<std::string>(),
                     std::string("Reverse SSH tunnel failed to start"));
            QVERIFY(session.at("ssh_password").is_null() ||
                    session.at("ssh_password").get<std::string>().empty());
        }
        // Handled: later passes neither provision nor report them again.
        QTest::qWait(6000);
        QCOMPARE(world.log_count(QString::fromStdString("Processing new session: " + without_host)),
                 1);
        QCOMPARE(world.backend.session(zero_port).at("connection_reports").size(), std::size_t{1});
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    void a_session_that_fails_to_start_is_tried_again_with_growing_pauses_and_one_line() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        // An engine that refuses every container start.
        world.switch_isolation_off();
        // This docker fake fails only on run, with the daemon message on stderr; every other
        // subcommand exits 0, so the listing before a start succeeds.
        world.fakes.add("docker",
                        "[ \"$1\" = run ] && { echo 'Cannot connect to the Docker daemon' >&2; "
                        "exit 1; }; exit 0");
        QVERIFY(world.sign_in());
        const std::string session_id = world.book_session(free_loopback_port());
        // Counts the recorded docker calls that begin with "run ", that is, container starts.
        const auto runs = [&] {
            const auto calls = world.fakes.calls("docker");
            return std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
                return call.rfind("run ", 0) == 0;
            });
        };
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const QString failed = QString::fromStdString(
            "[ERROR] Failed to process session " + session_id +
            ": launch_container error: docker run failed: Cannot connect to the Docker daemon");
        QVERIFY2(world.wait_for_log(failed, 30s), qPrintable(world.log_lines().join('\n')));
        // The failure line announces the retry.
        QVERIFY(world.log_lines().filter(failed).first().endsWith("; it is tried again later"));

        // Tried again after 5 s, then after 10 s: passes come every 5 s, so the third start
        // comes at least 10 s after the second.
        QTRY_VERIFY_WITH_TIMEOUT(runs() == 2, 20000);
        // Timed from the moment the second start is seen; 9500 ms leaves half a second of slack on
        // the 10 s pause.
        QElapsedTimer since_second;
        since_second.start();
        QTRY_VERIFY_WITH_TIMEOUT(runs() == 3, 30000);
        QVERIFY2(since_second.elapsed() >= 9500,
                 qPrintable(QString::number(since_second.elapsed())));
        // The same failure is said once; the session is announced once.
        QCOMPARE(world.log_count(failed), 1);
        QCOMPARE(world.log_count(QString::fromStdString("Processing new session: " + session_id)),
                 1);
        // A session that keeps failing to start is not counted as handled.
        QVERIFY(world.gui->runtime().supervisor().handled_count() == 0);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    void a_pending_list_with_a_record_without_id_fails_the_pass() {
        AgentWorld world(AgentWorld::Options{false, true, {}});
        QVERIFY(world.sign_in());
        // The planted list breaks at its third record, which has no id; the records before it are
        // processed and the fourth is never reached.
        world.backend.plant_reply("GET", "/api/sessions/pending_for_host/", 200,
                                  list_with_third_record_without_id);
        // A row planted before Start shows whether the failed pass rebuilds the session list: it
        // must still be the only row afterwards.
        auto* stale_row = new QTreeWidgetItem(
            kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree"));
        stale_row->setText(0, QStringLiteral("earlier"));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));

        QVERIFY(world.wait_for_log("[ERROR] Agent loop error: ", 30s));
        QVERIFY(world.log_has("Processing new session: aaaaaaaa-1"));
        QVERIFY(world.log_has("Processing new session: bbbbbbbb-2"));
        QVERIFY(!world.log_has("cccccccc-4"));
        // No refill and no completed-session check in a failed pass.
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItemCount(),
                 1);
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItem(0)
                     ->text(0),
                 QStringLiteral("earlier"));
        // The failed pass makes no request to the sessions list.
        QVERIFY(requests_to(world, "/sessions/").empty());

        // The next pass comes 10 seconds later.
        QTRY_VERIFY_WITH_TIMEOUT(requests_to(world, "/sessions/pending_for_host/").size() >= 2,
                                 20000);
        const auto polls = requests_to(world, "/sessions/pending_for_host/");
        // Comparing the first two polls: at least 9.5 s apart, the 10 s pause less slack.
        QVERIFY(request_time(polls.at(1)) - request_time(polls.at(0)) >= 9.5);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    void the_session_list_follows_the_pending_list() {
        AgentWorld world(AgentWorld::Options{false, true, {}});
        QVERIFY(world.sign_in());
        // The planted empty list answers the first poll only.
        world.backend.plant_reply("GET", "/api/sessions/pending_for_host/", 200, "[]", 1);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        // A request to the sessions list is taken as the pass having refreshed the view; the tree
        // must then be empty and nothing processed.
        QTRY_VERIFY_WITH_TIMEOUT(!requests_to(world, "/sessions/").empty(), 10000);
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItemCount(),
                 0);
        QVERIFY(world.log_lines().filter("Processing new session").isEmpty());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    // The renter can log in only once the backend has the password: until the backend takes the
    // start, the session is not ready and reports no metrics, and the same password is offered
    // again after growing pauses.
    void a_refused_start_is_offered_again_and_only_then_is_the_session_ready() {
        AgentWorld world;
        QVERIFY(world.sign_in());
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        const std::string mark_path = "/sessions/" + session_id + "/mark_started/";
        // Two refusals are planted, so the third mark_started request is the one the backend
        // takes.
        world.backend.plant_reply("POST", "/api" + mark_path, 400, refusal_body, 2);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const QString ready = QString::fromStdString("[SUCCESS] Session " + session_id + " ready");
        QVERIFY2(world.wait_for_log(ready, 600s), qPrintable(world.log_lines().join('\n')));

        // Line indices prove the order: refusal, then not ready, then ready.
        const QStringList lines = world.log_lines();
        const auto line_of = [&](const std::string& pattern) {
            return lines.indexOf(QRegularExpression(QString::fromStdString(".*" + pattern + ".*")));
        };
        const int refused = line_of("\\[ERROR\\] Failed to mark session started: HTTP 400");
        const int not_ready = line_of("Session " + session_id + " is not ready");
        const int ready_at = line_of(QRegularExpression::escape(ready).toStdString());
        QVERIFY2(refused >= 0 && refused < not_ready && not_ready < ready_at,
                 qPrintable(lines.join('\n')));
        // Two refusals with the same body give one log line.
        QCOMPARE(lines.filter("Failed to mark session started").size(), 1);  // the same refusal
        QCOMPARE(world.log_count(ready), 1);

        const nlohmann::json marks = requests_to(world, mark_path);
        // Three marks in all: pauses of at least 4.5 s and 9.5 s show the growing 5 s and 10 s
        // steps, each with half a second of slack.
        QCOMPARE(marks.size(), std::size_t{3});
        QVERIFY(request_time(marks.at(1)) - request_time(marks.at(0)) >= 4.5);
        QVERIFY(request_time(marks.at(2)) - request_time(marks.at(1)) >= 9.5);
        QTRY_VERIFY_WITH_TIMEOUT(world.backend.session(session_id).at("metrics").size() >= 2,
                                 10000);
        // Every metrics report arrives after the accepted mark, none during the refusals.
        for (const auto& report :
             requests_to(world, "/sessions/" + session_id + "/update_gpu_metrics/")) {
            QVERIFY(request_time(report) >= request_time(marks.at(2)));
        }
        // The password the backend took is the container's: retries offer the one it was given.
        const std::string password =
            world.backend.session(session_id).at("ssh_password").get<std::string>();
        // The renter can log in with the password the backend finally took, so each retry sent the
        // same one.
        QVERIFY(kestrova::testing::renter_runs(relay_port, password, "true").has_value());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        QCOMPARE(processes_matching("-R " + std::to_string(relay_port) + ":127.0.0.1:"), 0);
    }

    // A backend that never takes the start: the session is given up with one clear line, its
    // tunnel ended and its container removed, and it is not offered again at once.
    void a_start_the_backend_keeps_refusing_is_given_up() {
        // The refusal limit is cut to 12 s, and the 503 is planted without a count, so every
        // mark_started is refused until the session is given up.
        AgentWorld world(AgentWorld::Options{true, false, [](AgentGUIOptions& options) {
                                                 options.session_start_refusal_limit = 12s;
                                             }});
        QVERIFY(world.sign_in());
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        world.backend.plant_reply("POST", "/api/sessions/" + session_id + "/mark_started/", 503,
                                  refusal_body);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const QString given_up =
            QString::fromStdString("[ERROR] Session " + session_id + " was given up");
        QVERIFY2(world.wait_for_log(given_up, 600s), qPrintable(world.log_lines().join('\n')));
        QVERIFY(world.log_lines().filter(given_up).first().endsWith(
            "its tunnel was ended and its container removed"));
        QVERIFY(!world.log_has(QString::fromStdString("[SUCCESS] Session " + session_id)));
        QCOMPARE(processes_matching("-R " + std::to_string(relay_port) + ":127.0.0.1:"), 0);
        // After giving up, no container of the session is left in the engine's listing.
        QVERIFY(kestrova::host::find_session_container(kestrova::host::list_session_containers(),
                                                       session_id) == nullptr);
        QVERIFY(world.backend.session(session_id).at("metrics").empty());
        // A given-up session is not counted as handled.
        QCOMPARE(world.gui->runtime().supervisor().handled_count(), std::size_t{0});
        QTest::qWait(6000);  // a pass: it waits the longest pause before its next try
        QCOMPARE(world.log_count(QString::fromStdString("Processing new session: " + session_id)),
                 1);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    void an_unreachable_backend_keeps_a_metrics_worker_trying_with_one_line() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        QVERIFY(world.sign_in());
        // A controller whose backend is gone: nothing listens on its port.
        kestrova::AgentGUIOptions options;
        // A free loopback port with nothing listening stands for a backend that is gone; this
        // second GUI shares the world's ledger path.
        options.api_base = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/api";
        options.check_prerequisites_at_start = false;
        options.session_ledger_path = world.ledger_path;
        kestrova::AgentGUI orphan(options);
        // Credentials are set directly, without a sign-in, so the metrics worker has a token to
        // send.
        orphan.account().set_credentials_for_testing("some-token", nullptr);
        orphan.runtime().supervisor().start_metrics("session-without-backend");
        // A worker started by hand, without the agent running.
        QVERIFY(orphan.runtime().supervisor().worker_count() == 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            kestrova::testing::control<kestrova::TextView>(orphan, "log_text")
                ->toPlainText()
                .contains("[WARNING] Metrics error for session session-without-backend: "),
            10000);
        // Tries at 2 s and 4 s later find the backend still gone: no further line.
        QTest::qWait(7000);
        QCOMPARE(kestrova::testing::control<kestrova::TextView>(orphan, "log_text")
                     ->toPlainText()
                     .count("Metrics error"),
                 1);
        // The worker survives the repeated errors and ends only through tear_down.
        QCOMPARE(orphan.runtime().supervisor().worker_count(), std::size_t{1});
        orphan.runtime().supervisor().tear_down("session-without-backend");
        QVERIFY(orphan.runtime().supervisor().worker_count() == 0);
    }

    void a_metrics_worker_reports_again_after_a_backend_outage() {
        std::unique_ptr<StallingProxy> proxy;
        AgentWorld world(AgentWorld::Options{
            false, true, [&proxy](AgentGUIOptions& options) {
                // ".../127.0.0.1:{port}/api" -> the proxy, whose network can be cut
                const auto colon = options.api_base.rfind(':');
                const int port = std::stoi(options.api_base.substr(colon + 1));
                proxy = std::make_unique<StallingProxy>(port);
                options.api_base = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/api";
            }});
        QVERIFY(world.sign_in());
        const std::string session_id = world.book_session(free_loopback_port());
        const auto metrics = [&] { return world.backend.session(session_id).at("metrics").size(); };
        // Metrics are started directly for the booked session, without pressing Start.
        world.gui->runtime().supervisor().start_metrics(session_id);
        QTRY_VERIFY_WITH_TIMEOUT(metrics() >= 1, 10000);

        proxy->cut_off(true);
        const QString error =
            QString::fromStdString("[WARNING] Metrics error for session " + session_id + ": ");
        QVERIFY(world.wait_for_log(error, 10s));
        // Extra time cut off, so the worker is in its longer pause when the network returns.
        QTest::qWait(5000);
        const auto before = metrics();
        proxy->cut_off(false);

        // The next try (at most 8 s after the last) gets through, and reports go on every 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(metrics() >= before + 3, 20000);
        // One warning for the whole outage and one recovery line.
        QCOMPARE(world.log_count(error), 1);
        QCOMPARE(world.log_count(QString::fromStdString("Metrics for session " + session_id +
                                                        " are reported again")),
                 1);
        world.gui->runtime().supervisor().tear_down(session_id);
        QCOMPARE(world.gui->runtime().supervisor().worker_count(), std::size_t{0});
    }

    void stop_then_start_within_a_pause_leaves_one_loop_polling() {
        AgentWorld world(AgentWorld::Options{false, true, {}});
        QVERIFY(world.sign_in());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QTRY_VERIFY_WITH_TIMEOUT(requests_to(world, "/sessions/pending_for_host/").size() == 1,
                                 10000);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        // Start comes back once the tunnels have ended, while the stopped loop is in its pause.
        QVERIFY(kestrova::testing::settle_flows(*world.gui));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QTest::qWait(12000);
        const auto polls = requests_to(world, "/sessions/pending_for_host/");
        QVERIFY(polls.size() >= 3);
        // Starts at index 2 so only gaps between polls after the restart are checked; two live
        // loops would give polls closer than 4.5 s.
        for (std::size_t i = 2; i < polls.size(); ++i) {
            // One loop: passes at least 5 s apart after the restart.
            QVERIFY2(request_time(polls.at(i)) - request_time(polls.at(i - 1)) >= 4.5,
                     qPrintable(QString::fromStdString(polls.dump())));
        }
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    // A container of the session may exist although the engine cannot list it now: nothing is
    // made or removed until it can.
    void no_container_is_made_or_removed_while_the_engine_cannot_list_containers() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        // This docker fake fails only ps, every other subcommand exits 0, so any rm or run it
        // records would show a change made without a listing.
        world.fakes.add("docker",
                        "[ \"$1\" = ps ] && { echo 'engine starting' >&2; exit 1; }; exit 0");
        QVERIFY(world.sign_in());
        const std::string session_id = world.book_session(free_loopback_port());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const QString failed = QString::fromStdString(
            "[ERROR] Failed to process session " + session_id + ": docker ps exited with code 1");
        QVERIFY2(world.wait_for_log(failed, 30s), qPrintable(world.log_lines().join('\n')));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        // After the failure and Stop, no recorded docker call starts with "rm " or "run ".
        for (const auto& call : world.fakes.calls("docker")) {
            QVERIFY2(call.rfind("rm ", 0) != 0 && call.rfind("run ", 0) != 0, call.c_str());
        }
    }

    void stop_during_a_provisioning_leaves_no_tunnel_or_worker() {
        AgentWorld world;
        // A docker that is slow to start containers, so Stop lands in the middle of provisioning.
        world.fakes.add("docker",
                        "if [ \"$1\" = run ]; then /bin/sleep 4; fi\nexec /usr/bin/docker \"$@\"");
        QVERIFY(world.sign_in());
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QVERIFY(world.wait_for_log(QString::fromStdString("Processing new session: " + session_id),
                                   30s));
        // Waits until the latest docker call is a run, so sign-out happens while that run is still
        // sleeping.
        QTRY_VERIFY_WITH_TIMEOUT(!world.fakes.calls("docker").empty() &&
                                     world.fakes.calls("docker").back().rfind("run ", 0) == 0,
                                 600000);
        // Sign-out while running stops the agent first, landing in the middle of provisioning.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "logout_button"));
        QVERIFY(world.wait_for_log("[SUCCESS] Logged out", 10s));

        // The provisioning finishes after sign-out and undoes what it started; the backend never
        // hears "started" for it.
        QVERIFY2(world.wait_for_log(
                     QString::fromStdString("[WARNING] Session " + session_id + " was not started"),
                     120s),
                 qPrintable(world.log_lines().join('\n')));
        QVERIFY(
            !world.log_has(QString::fromStdString("[SUCCESS] Session " + session_id + " ready")));
        // The backend never received mark_started for it, and no metrics were sent.
        QVERIFY(requests_to(world, "/sessions/" + session_id + "/mark_started/").empty());
        QVERIFY(world.backend.session(session_id).at("metrics").empty());
        QCOMPARE(world.gui->runtime().supervisor().handled_count(), std::size_t{0});
        QCOMPARE(world.gui->runtime().supervisor().worker_count(), std::size_t{0});
        QCOMPARE(processes_matching("-R " + std::to_string(relay_port) + ":127.0.0.1:"), 0);
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*world.gui, "session_tree")
                     ->topLevelItemCount(),
                 0);

        // A new Start provisions the session again, once.
        QVERIFY(world.sign_in());
        // After signing in again, the same booked session is provisioned from the start and
        // reaches ready exactly once.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QTRY_COMPARE_WITH_TIMEOUT(
            world.log_count(QString::fromStdString("[SUCCESS] Session " + session_id + " ready")),
            1, 120000);
        QCOMPARE(requests_to(world, "/sessions/" + session_id + "/mark_started/").size(),
                 std::size_t{1});
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        // Two processing lines in all: one for each Start.
        QCOMPARE(world.log_count(QString::fromStdString("Processing new session: " + session_id)),
                 2);
    }
};

// QTEST_MAIN provides main for this test class, and the .moc include supplies the meta-object code
// for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(AgentFailurePathsTest)
#include "agent_failure_paths_test.moc"

// The session lifecycle against the development backend with small stand-ins for docker and ssh:
// teardown when the container cannot be removed, the ledger of served sessions, closing the
// window while serving, and Start and Stop racing the agent loop.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "agent/session_supervisor.h"
#include "app/dialogs.h"
#include "tests/agent/agent_world.h"
#include "tests/support/stalling_proxy.h"

using kestrova::AgentGUIOptions;
using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::StallingProxy;
using namespace std::chrono_literals;

namespace {

// A docker that answers at once, except that an image build takes `build_seconds`. The removal
// of a container by id (teardown) fails while the file `refuse` exists: it says "refused" (docker
// refuses) or "hangs".
std::string fake_docker(int build_seconds, const std::string& refuse = "/nonexistent") {
    // Arguments arrive as "rm -f <target>", which is why the target is $3. Removals of sess-*
    // names always succeed. A removal by id reads the refuse file, and when that file is missing
    // the cat gives nothing and the removal succeeds. run always prints the same container id,
    // which the later checks look for.
    return "case \"$1\" in\n"
           "  build) /bin/sleep " +
           std::to_string(build_seconds) +
           "; exit 0 ;;\n"
           "  run) echo c0ffee00c0ffee00c0ffee00; exit 0 ;;\n"
           "  exec) cat >/dev/null; exit 0 ;;\n"
           "  rm) case \"$3\" in sess-*) exit 0 ;; esac\n"
           "      case \"$(cat '" +
           refuse +
           "' 2>/dev/null)\" in\n"
           "        refused) echo 'Error response from daemon: removal refused' >&2; exit 1 ;;\n"
           "        hangs) exec /bin/sleep 30 ;;\n"
           "      esac; exit 0 ;;\n"
           "esac\n"
           "exit 0";
}

// An ssh whose tunnel stays up until it is ended: it reports the forward as taken up in the log
// that "-E" names, as ssh does once the relay accepts it.
const char* const lasting_ssh =
    "while [ $# -gt 0 ]; do\n"
    "  if [ \"$1\" = -E ]; then\n"
    "    printf 'debug1: remote forward success for: listen 1, connect 127.0.0.1:2\\n' >> \"$2\"\n"
    "  fi\n"
    "  shift\n"
    "done\n"
    "exec /bin/sleep 600";

// Builds the record through read_session, which is the same parsing the backend's answers go
// through. The relay is on loopback at relay_port.
kestrova::backend::SessionRecord pending_record(const std::string& session_id, int relay_port) {
    return kestrova::backend::read_session({{"id", session_id},
                                            {"ssh_host", "127.0.0.1"},
                                            {"ssh_port", relay_port},
                                            {"ssh_username", "relay"}});
}

// Returns empty text when the file cannot be opened.
std::string file_text(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

// Each slot builds its own AgentWorld with fake programs, signs in and drives the supervisor or
// the buttons directly.
class SessionLifecycleTest : public QObject {
    Q_OBJECT

  private slots:
    // A removal that docker refuses, one that outlasts its time limit, and a docker that cannot
    // be started at all: the tunnel and the worker stop all the same, the session stays in the
    // ledger, and each later completed-session check tries the removal again until it works.
    void a_container_that_cannot_be_removed_stays_in_the_ledger_until_it_is_removed_data() {
        // An empty reported string matches any warning line, because every QString contains the
        // empty string.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reported");
        QTest::newRow("refused") << "refused"
                                 << "docker exited with code 1";
        QTest::newRow("time limit") << "hangs"
                                    << "Command 'docker rm -f c0ffee00c0ffee00c0ffee00'";
        QTest::newRow("docker cannot start") << "unstartable"
                                             << "";
    }

    void a_container_that_cannot_be_removed_stays_in_the_ledger_until_it_is_removed() {
        QFETCH(QString, failure);
        QFETCH(QString, reported);
        // The 1.5 s limit is well below the 30 s sleep of the "hangs" docker, so that removal is
        // cut off.
        AgentWorld world(AgentWorld::Options{false, false, [](AgentGUIOptions& options) {
                                                 options.container_removal_time_limit =
                                                     std::chrono::milliseconds(1500);
                                             }});
        // Removals succeed until this file is written.
        const std::string refuse = world.fakes.directory() + "/refuse-removal";
        const std::string docker = fake_docker(0, refuse);
        world.switch_isolation_off();
        world.fakes.add("docker", docker);
        world.fakes.add("ssh", lasting_ssh);
        QVERIFY(world.sign_in());
        const std::string session_id = world.book_session(free_loopback_port());
        // Provisioning is called directly, so no agent loop is running during this test.
        world.gui->runtime().supervisor().provision(pending_record(session_id, 2222), nullptr);
        QVERIFY2(world.wait_for_log(text("[SUCCESS] Session " + session_id + " ready"), 30s),
                 qPrintable(world.log_lines().join('\n')));

        // The served session is in the ledger, without its password.
        const std::string password =
            world.backend.session(session_id).at("ssh_password").get<std::string>();
        // The ledger names the session and its container id, but not the ssh password.
        const std::string ledger = file_text(world.ledger_path);
        QVERIFY(ledger.find(session_id) != std::string::npos);
        QVERIFY(ledger.find("c0ffee00c0ffee00c0ffee00") != std::string::npos);
        QVERIFY(ledger.find(password) == std::string::npos);

        // Only the teardown's removal is made to fail. The session was served with a working
        // docker.
        if (failure == "unstartable") {
            world.fakes.add_unstartable("docker");
        } else {
            std::ofstream(refuse) << failure.toStdString();
        }
        // Marking the session completed on the backend is what makes check_ended tear it down.
        world.backend.complete_session(session_id);
        const QString warning =
            text("[WARNING] Could not remove the container of session " + session_id + ": ");
        const QString cleaned = text("[SUCCESS] Cleaned up session " + session_id);
        // The first pass warns, and the second tries the removal again without warning a second
        // time. Neither pass may report the session cleaned up.
        for (int pass = 0; pass < 2; ++pass) {
            world.gui->runtime().supervisor().check_ended(nullptr);
            QVERIFY(world.wait_for_log(warning, 10s));
            QVERIFY2(!world.log_has(cleaned), qPrintable(world.log_lines().join('\n')));
        }
        // One warning for the two passes, naming what failed.
        QCOMPARE(world.log_count(warning), 1);
        // The single warning names the failure from the data row and says that the removal will be
        // tried again.
        const QString line = world.log_lines().filter(warning).first();
        QVERIFY2(line.contains(reported) && line.contains("tried again"), qPrintable(line));
        // The tunnel is ended once, by the first pass. The second pass only retries the removal.
        QCOMPARE(world.log_count(text("Terminated tunnel for session " + session_id)), 1);
        QVERIFY(!world.log_has("Failed to check ended sessions"));
        // The worker is gone and the session is no longer counted as handled, but one removal is
        // still owed.
        QCOMPARE(world.gui->runtime().supervisor().worker_count(), std::size_t{0});
        QCOMPARE(world.gui->runtime().supervisor().handled_count(), std::size_t{0});
        QCOMPARE(world.gui->runtime().supervisor().pending_removal_count(), std::size_t{1});
        QVERIFY(file_text(world.ledger_path).find(session_id) != std::string::npos);
        // Within 3 s at most one more metrics report arrives, which allows for one already in
        // flight. Reporting stopped with the worker.
        const auto reports = world.backend.session(session_id).at("metrics").size();
        QTest::qWait(3000);
        QVERIFY(world.backend.session(session_id).at("metrics").size() <= reports + 1);

        // Docker works again: the next check removes the container and forgets the session.
        world.fakes.add("docker", docker);
        // With the file gone and the real fake back in place, the next removal succeeds.
        std::filesystem::remove(refuse);
        world.gui->runtime().supervisor().check_ended(nullptr);
        QVERIFY(world.wait_for_log(cleaned, 10s));
        QCOMPARE(world.log_count(cleaned), 1);
        QCOMPARE(world.log_count(text("Removed container for session " + session_id)), 1);
        QCOMPARE(world.gui->runtime().supervisor().pending_removal_count(), std::size_t{0});
        QVERIFY(file_text(world.ledger_path).find(session_id) == std::string::npos);
        // The last docker call is a removal of the container by its id, not by name.
        QVERIFY(world.fakes.calls("docker").back() == "rm -f c0ffee00c0ffee00c0ffee00");
    }

    // Closing the window asks first only while a session is being served.
    void closing_the_window_while_serving_asks_first() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        world.switch_isolation_off();
        world.fakes.add("docker", fake_docker(0));
        world.fakes.add("ssh", lasting_ssh);
        std::vector<kestrova::dialogs::Request> asked;
        // The responder returns answer. 0 makes close() refuse, and 1 lets it go ahead.
        int answer = 0;
        kestrova::dialogs::set_responder([&](const kestrova::dialogs::Request& request) {
            asked.push_back(request);
            return std::optional<int>(answer);
        });
        QVERIFY(world.sign_in());
        // Without this, closing the only window would quit the application in the middle of the
        // test.
        QApplication::setQuitOnLastWindowClosed(false);
        QWidget& window = *world.gui->window();

        // Nothing served: the window closes without a question.
        window.show();
        // With nothing served, close() succeeds and the responder is never called.
        QVERIFY(window.close());
        QVERIFY(asked.empty());

        window.show();
        const std::string session_id = world.book_session(free_loopback_port());
        world.gui->runtime().supervisor().provision(pending_record(session_id, 2222), nullptr);
        QVERIFY(world.wait_for_log(text("[SUCCESS] Session " + session_id + " ready"), 30s));
        // Answer 0 keeps the window open while the session is served.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        world.screenshot(QStringLiteral("close-while-serving-kept-open"));
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(asked[0].kind, kestrova::dialogs::Kind::yes_no);
        QCOMPARE(asked[0].text,
                 std::string("1 session(s) are being served. Closing the agent disconnects their "
                             "renters until it runs again. Close anyway?"));

        // The second close asks again and is accepted.
        answer = 1;
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(asked.size(), std::size_t{2});
        // Tears the served session down, so its tunnel and worker do not outlive the test.
        world.gui->runtime().supervisor().tear_down(session_id);
    }

    void a_loop_thread_that_cannot_start_leaves_the_agent_stopped() {
        // The flag is shared, so the hook copied into the options and the test both see changes to
        // it.
        auto refuse = std::make_shared<std::atomic<bool>>(false);
        AgentWorld world(AgentWorld::Options{
            false, true, [refuse](AgentGUIOptions& options) {
                options.before_thread_start = [refuse] {
                    if (*refuse) {
                        throw std::system_error(
                            std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread");
                    }
                };
            }});
        QVERIFY(world.sign_in());
        *refuse = true;
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        // The thrown message reaches the log, and the buttons and progress text go back to their
        // stopped state.
        QVERIFY(world.wait_for_log("[ERROR] Agent loop error: no thread", 5s));
        QVERIFY(!world.gui->runtime().is_running());
        QVERIFY(
            kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button")->isEnabled());
        QVERIFY(
            !kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button")->isEnabled());
        QCOMPARE(kestrova::testing::progress_text(*world.gui), std::string("Agent stopped"));

        // The next Start works.
        *refuse = false;
        // Once the hook stops throwing, Start works again.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QVERIFY(world.gui->runtime().is_running());
        QVERIFY(world.wait_for_log("Agent started - polling for sessions...", 10s));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
    }

    void a_stop_while_the_next_loop_waits_cancels_that_loop() {
        AgentWorld world(AgentWorld::Options{false, false, {}});
        world.switch_isolation_off();
        // A 4 s image build keeps the first loop provisioning while Stop and Start are pressed.
        world.fakes.add("docker", fake_docker(4));
        world.fakes.add("ssh", lasting_ssh);
        QVERIFY(world.sign_in());
        const std::string session_id = world.book_session(free_loopback_port());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QVERIFY(world.wait_for_log(text("Processing new session: " + session_id), 30s));
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));
        // The second Start cannot begin while the first loop is still alive, so it waits.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        QVERIFY(world.wait_for_log("Waiting for the previous agent loop to finish...", 5s));
        // This Stop has to cancel the loop that is still waiting, not only the one that is
        // running.
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "stop_agent_button"));

        // The first loop's provisioning ends (undone, since its loop was stopped) and nothing
        // else polls.
        QVERIFY(
            world.wait_for_log(text("[WARNING] Session " + session_id + " was not started"), 30s));
        // The poll count from the moment provisioning ended. Over the next 7 s it must not grow.
        const auto polls = world.backend.requests_to("/api/sessions/pending_for_host/").size();
        QTest::qWait(7000);
        QCOMPARE(world.log_count("Agent started - polling for sessions..."), 1);
        QCOMPARE(world.backend.requests_to("/api/sessions/pending_for_host/").size(), polls);
        QCOMPARE(world.log_count(text("Processing new session: " + session_id)), 1);
        // The undone session is never reported as started.
        QVERIFY(
            world.backend.requests_to("/api/sessions/" + session_id + "/mark_started/").empty());
    }

    void a_pass_stopped_by_sign_out_makes_no_further_call() {
        std::unique_ptr<StallingProxy> proxy;
        AgentWorld world(AgentWorld::Options{
            false, true, [&proxy](AgentGUIOptions& options) {
                // ".../127.0.0.1:{port}/api" -> the proxy
                const auto colon = options.api_base.rfind(':');
                const int port = std::stoi(options.api_base.substr(colon + 1));
                proxy = std::make_unique<StallingProxy>(port);
                options.api_base = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/api";
            }});
        QVERIFY(world.sign_in());
        // The next pending-list request is held for 3 s, long enough to sign out while it is in
        // flight.
        proxy->stall_next("GET /api/sessions/pending_for_host/", 3000ms);
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        // Waits until the stalled request is actually being held.
        QTRY_VERIFY_WITH_TIMEOUT(proxy->stalling(), 10000);
        // The request count at sign-out. Nothing may be added to it once the stalled answer
        // arrives.
        const auto completed_checks = world.backend.requests_to("/api/sessions/").size();
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "logout_button"));
        QVERIFY(world.wait_for_log("[SUCCESS] Logged out", 5s));

        // The pending list arrives after sign-out; the pass ends there.
        QTest::qWait(5000);
        QCOMPARE(world.backend.requests_to("/api/sessions/").size(), completed_checks);
        const QStringList lines = world.log_lines();
        // No line after the sign-out line may be an error.
        const auto logged_out = lines.indexOf(QRegularExpression(".*\\[SUCCESS\\] Logged out"));
        for (auto i = logged_out + 1; i < lines.size(); ++i) {
            QVERIFY2(!lines[i].contains("[ERROR]"), qPrintable(lines[i]));
        }
    }
};

QTEST_MAIN(SessionLifecycleTest)
#include "session_lifecycle_test.moc"

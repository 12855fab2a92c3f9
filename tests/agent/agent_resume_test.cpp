// Leaving the agent alone, on real parts (the development backend, the Docker engine, an OpenSSH
// relay, a Secret Service, a tray host): with "Keep me signed in" ticked, a program killed while
// it serves is started again as login starts it, and it signs in, serves and takes its session
// up again without a click; the owner's password is in the credential store and in no file.
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "agent/agent_runtime.h"
#include "app/dialogs.h"
#include "backend/account.h"
#include "backend/kept_sign_in.h"
#include "host/process_runner.h"
#include "tests/agent/agent_process.h"
#include "tests/agent/agent_world.h"
#include "tests/support/renter_client.h"

using kestrova::backend::KeptSignIn;
using kestrova::testing::AgentProcess;
using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::renter_runs;
using namespace std::chrono_literals;

namespace {

// The kept sign-in as the Secret Service hands it out, by the attributes the store files it
// under; empty when there is none.
std::string kept_in_secret_service(const AgentWorld& world) {
    kestrova::process::RunOptions bounded;
    bounded.time_limit = 30s;
    const QString entry =
        kestrova::backend::KeptSignIn::entry_for(QString::fromStdString(world.backend.api_base()));
    return kestrova::process::run(
               {"secret-tool", "lookup", "user", entry.toStdString(), "server",
                kestrova::backend::KeptSignIn::service_name().toStdString(), "type", "plaintext"},
               bounded)
        .standard_output;
}

// Files under `folder` whose bytes hold `secret`.
QStringList files_holding(const QString& folder, const std::string& secret) {
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) &&
            file.readAll().contains(QByteArray::fromStdString(secret))) {
            found << file.fileName();
        }
    }
    return found;
}

}  // namespace

class AgentResumeTest : public QObject {
    Q_OBJECT

  private slots:
    void a_kept_sign_in_serves_again_after_a_kill_without_a_click() {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run under tests/support/with_secret_service.sh");
        AgentWorld world;
        world.gui.reset();  // the agent here is the program alone, with the only tray icon
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        const auto logins = [&] { return world.backend.requests_to("/api/auth/login/").size(); };
        const auto starts = [&] {
            return world.backend.requests_to("/api/sessions/" + session_id + "/mark_started/")
                .size();
        };

        // The owner signs in once, with the box ticked, and starts.
        AgentProcess agent(world, QStringLiteral("keep"));
        agent.start();
        QVERIFY2(agent.wait_for_output(QStringLiteral("[SUCCESS] The sign-in is kept in the "
                                                      "system's credential store"),
                                       60s),
                 qPrintable(agent.output()));
        QVERIFY2(agent.wait_for_output(
                     QString::fromStdString("[SUCCESS] Session " + session_id + " ready"), 600s),
                 qPrintable(agent.output()));
        const std::string password =
            world.backend.session(session_id).at("ssh_password").get<std::string>();
        QVERIFY(renter_runs(relay_port, password, "true").has_value());
        QVERIFY(kept_in_secret_service(world).find(world.password) != std::string::npos);
        const QString home = QDir::homePath();
        const QString data = QString::fromStdString(world.data_folder.path());
        QCOMPARE(files_holding(home, world.password), QStringList());
        QCOMPARE(files_holding(data, world.password), QStringList());
        agent.screenshot(QStringLiteral("resume-1-serving-with-a-kept-sign-in"));

        // Killed while serving, then started as login starts it: hidden, and nobody clicks.
        agent.kill();
        const std::size_t logins_before = logins();
        agent.set_start_mode(QStringLiteral("at_login"));
        agent.start();
        QVERIFY2(
            agent.wait_for_output(QStringLiteral("[INFO] Signing in with the kept sign-in"), 60s),
            qPrintable(agent.output()));
        QVERIFY2(
            agent.wait_for_output(QString::fromStdString("Resumed session " + session_id), 120s),
            qPrintable(agent.output()));
        const auto back = renter_runs(relay_port, password, "echo back-as-$(whoami)");
        QVERIFY2(back.has_value(), qPrintable(agent.output()));
        QCOMPARE(*back, std::string("back-as-kestuser\n"));
        QCOMPARE(logins(), logins_before + 1);
        QCOMPARE(starts(), std::size_t{1});
        // The whole screen: the icon in the tray says it serves, and no window is shown.
        QTest::qWait(1500);
        agent.screenshot(QStringLiteral("resume-2-serving-again-after-a-kill-tray"), true);
        agent.screenshot(QStringLiteral("resume-3-the-window-after-the-kill"));
        QCOMPARE(files_holding(home, world.password), QStringList());

        // Signing out forgets it: the next start at login stays signed out.
        agent.ask(QStringLiteral("logout"));
        QVERIFY2(
            agent.wait_for_output(QStringLiteral("[INFO] The kept sign-in was forgotten"), 60s),
            qPrintable(agent.output()));
        QTRY_VERIFY_WITH_TIMEOUT(kept_in_secret_service(world).empty(), 10000);
        agent.kill();
        agent.start();
        QTest::qWait(5000);
        agent.ask(QStringLiteral("controls"));
        QVERIFY2(agent.wait_for_output(QStringLiteral("keep signed in: enabled=1 checked=0"), 10s),
                 qPrintable(agent.output()));
        QVERIFY(!agent.output().contains(QStringLiteral("Signing in with the kept sign-in")));
        QCOMPARE(logins(), logins_before + 1);
        agent.kill();

        // Without a credential store the choice is not offered, and the window says why.
        agent.set_removed_environment({QStringLiteral("DBUS_SESSION_BUS_ADDRESS")});
        agent.start();
        QTest::qWait(3000);
        agent.ask(QStringLiteral("controls"));
        QVERIFY2(agent.wait_for_output(QStringLiteral("keep signed in: enabled=0 checked=0 "
                                                      "reason=Keep me signed in is unavailable"),
                                       30s),
                 qPrintable(agent.output()));
        agent.kill();
    }

    // A kept sign-in that fails at start, as when the backend is not up yet after a reboot, is
    // tried again without a box that nobody would answer, and signs in once the backend answers.
    void a_kept_sign_in_that_fails_at_start_is_tried_again_without_a_box() {
        AgentWorld world;
        world.gui.reset();
        KeptSignIn store(KeptSignIn::entry_for(QString::fromStdString(world.backend.api_base())));
        QSignalSpy kept(&store, &KeptSignIn::keepFinished);
        store.keep({QString::fromStdString(world.email), QString::fromStdString(world.password)});
        QTRY_COMPARE_WITH_TIMEOUT(kept.count(), 1, 10000);
        QVERIFY(kept.at(0).at(0).toBool());
        world.backend.plant_reply("POST", "/api/auth/login/", 503, R"({"detail":"starting"})", 2);
        QStringList boxes;
        kestrova::dialogs::set_responder([&boxes](const kestrova::dialogs::Request& request) {
            boxes << QString::fromStdString(request.title);
            return std::optional<int>();
        });

        auto options = world.controller_options();
        options.kept_sign_in_retry_pause = 300ms;
        world.gui = std::make_unique<kestrova::AgentGUI>(options);
        QTRY_VERIFY_WITH_TIMEOUT(world.gui->account().signed_in(), 30000);
        QCOMPARE(world.backend.requests_to("/api/auth/login/").size(), std::size_t{3});
        QTRY_COMPARE(world.log_count(QStringLiteral("[INFO] Signing in with the kept sign-in")), 3);
        QCOMPARE(boxes, QStringList());
        QTRY_VERIFY(
            !kestrova::testing::control<QLabel>(*world.gui, "sign_in_notice_label")->isVisible());
        // It was not serving when it last ended, so it does not start by itself.
        QTest::qWait(1000);
        QVERIFY(!world.gui->runtime().is_running());

        // Unticking the box while signed in forgets the kept sign-in at once.
        auto* keep = kestrova::testing::control<QCheckBox>(*world.gui, "keep_signed_in_check");
        QVERIFY(keep->isEnabled() && keep->isChecked());
        keep->click();
        QTRY_VERIFY(world.log_has(QStringLiteral("[INFO] The kept sign-in was forgotten")));
        QVERIFY(!world.gui->account().keeps_credentials());
        QSignalSpy looked_up(&store, &KeptSignIn::lookedUp);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                looked_up.clear();
                store.look_up();
                return looked_up.wait(5000) &&
                       looked_up.at(0).at(0).value<KeptSignIn::Found>() == KeptSignIn::Found::none;
            }(),
            10000);
    }
};

QTEST_MAIN(AgentResumeTest)
#include "agent_resume_test.moc"

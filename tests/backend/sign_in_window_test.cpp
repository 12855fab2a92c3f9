// Sign-in, host profile, the registered GPU and sign-out, driven through the real window against
// a development backend over HTTP.

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
#include "devbackend/demo_account.h"
#include "tests/support/dev_backend.h"
#include "tests/support/window_controls.h"

using nlohmann::json;

namespace {

// Holds one dialog the responder caught, with the status line and log as they stood at that
// moment. This lets a test check the order of events, such as the error being logged before the
// box appeared.
struct ShownDialog {
    kestrova::dialogs::Kind kind;
    std::string title;
    std::string text;
    std::string status_line_meanwhile;
    std::vector<std::string> log_meanwhile;
};

// The owner account that most tests create with create_owner before signing in through the window.
const char* const owner_email = "owner@example.test";
const char* const owner_password = "secret pass";

}  // namespace

// init gives each test a new development backend and a new window. Dialogs go to a responder that
// records them instead of waiting for a click. cleanup takes these apart again in reverse order.
class SignInWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<kestrova::testing::DevBackend> backend;
    std::unique_ptr<kestrova::AgentGUI> gui;
    std::vector<ShownDialog> dialogs_shown;
    // Rebuilt by log() on each call from the whole view, so reading it twice does not duplicate
    // lines.
    std::vector<std::string> messages;  // log messages seen so far, without their timestamps

    // Drains the log into the view and gives every message shown so far, in order.
    const std::vector<std::string>& log() {
        // Loops until pending reports zero, so every queued message is in the view before the view
        // is read.
        while (gui->log().pending() > 0) {
            gui->drain_log_now();
        }
        // The cache is refilled from the full text each time rather than appended to.
        messages.clear();
        const QStringList lines = kestrova::testing::control<kestrova::TextView>(*gui, "log_text")
                                      ->toPlainText()
                                      .split(QLatin1Char('\n'));
        // Splitting on newlines can yield empty pieces, such as after a trailing newline, and
        // those are skipped. The "[HH:MM:SS] " prefix is 11 characters long, so mid(11) keeps only
        // the message.
        for (const QString& line : lines) {
            if (line.isEmpty()) {
                continue;
            }
            // "[HH:MM:SS] message"
            messages.push_back(line.mid(11).toStdString());
        }
        return messages;
    }

    // Matches whole messages only, after the timestamp has been cut off.
    bool logged(const std::string& message) {
        const auto& all = log();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    // Both fields are cleared first, because keyClicks types after any text already there.
    // settle_flows runs after the click so that the checks see the result of the sign-in.
    void type_and_click_login(const QString& email, const QString& password) {
        kestrova::testing::control<QLineEdit>(*gui, "email_entry")->clear();
        kestrova::testing::control<QLineEdit>(*gui, "password_entry")->clear();
        QTest::keyClicks(kestrova::testing::control<QLineEdit>(*gui, "email_entry"), email);
        QTest::keyClicks(kestrova::testing::control<QLineEdit>(*gui, "password_entry"), password);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "login_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);
    }

    // An empty token means the account holds no sign-in.
    std::string token() { return gui->account().token_copy(); }

    // This is JSON null when the account has no host profile.
    json host_id() { return gui->account().host_id_copy(); }

    std::string panel() const {
        return kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")
            ->toPlainText()
            .toStdString();
    }

    // While signed in, every button but Login and Stop is usable; Stop stays off because no agent
    // has been started.
    void expect_signed_in_controls() {
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "logout_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->isEnabled());
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "start_agent_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "stop_agent_button")->isEnabled());
    }

    // While signed out, Login is the only usable button.
    void expect_signed_out_controls() {
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "logout_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "detect_gpu_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "start_agent_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "stop_agent_button")->isEnabled());
    }

    // A failed sign-in: the error line first, then the box, and only then the status line.
    void expect_login_failure(const std::string& error) {
        // Exactly one box must have appeared, with the same text as the logged line minus the
        // "[ERROR] " tag.
        QVERIFY2(logged("[ERROR] Login failed: " + error), error.c_str());
        QCOMPARE(dialogs_shown.size(), std::size_t{1});
        const ShownDialog& box = dialogs_shown.front();
        QCOMPARE(box.kind, kestrova::dialogs::Kind::error);
        QCOMPARE(box.title, std::string("Login Failed"));
        QCOMPARE(box.text, "Login failed: " + error);
        // At the moment the box showed, the status still read "Logging in..." and the error was
        // already the last log line. The status changes to "Login failed" only afterwards.
        QCOMPARE(box.status_line_meanwhile, std::string("Logging in..."));
        QCOMPARE(box.log_meanwhile.back(), "[ERROR] Login failed: " + error);
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Login failed"));
    }

  private slots:
    // The start-up prerequisite check is turned off, so it neither runs nor changes the buttons
    // during these tests.
    void init() {
        backend = std::make_unique<kestrova::testing::DevBackend>();
        kestrova::AgentGUIOptions options;
        options.api_base = backend->api_base();
        options.check_prerequisites_at_start = false;
        gui = std::make_unique<kestrova::AgentGUI>(options);
        gui->window()->show();
        dialogs_shown.clear();
        // The responder records the status line and log as they stand when the dialog is
        // requested. It returns an empty optional, so no choice is made in any dialog.
        kestrova::dialogs::set_responder([this](const kestrova::dialogs::Request& request) {
            dialogs_shown.push_back({request.kind, request.title, request.text,
                                     kestrova::testing::progress_text(*gui), log()});
            return std::optional<int>();
        });
    }

    // The responder captures this and reads gui, so it is removed before the window is destroyed.
    void cleanup() {
        kestrova::dialogs::set_responder({});
        gui.reset();
        backend.reset();
    }

    // Each row is blank after trimming blanks and tabs in at least one field.
    void blankFieldsShowAnErrorAndSendNothing_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("blank e-mail") << "   "
                                      << "pw";
        QTest::newRow("empty password") << "owner@example.test"
                                        << "";
        QTest::newRow("password of blanks") << "owner@example.test"
                                            << "  \t";
        QTest::newRow("both empty") << ""
                                    << "";
    }
    // A blank field is refused in the window itself: no request reaches the backend, nothing is
    // logged and the status stays Ready.
    void blankFieldsShowAnErrorAndSendNothing() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        type_and_click_login(email, password);
        QCOMPARE(dialogs_shown.size(), std::size_t{1});
        QCOMPARE(dialogs_shown[0].kind, kestrova::dialogs::Kind::error);
        QCOMPARE(dialogs_shown[0].title, std::string("Error"));
        QCOMPARE(dialogs_shown[0].text, std::string("Please enter both email and password"));
        QVERIFY(backend->requests().empty());
        QVERIFY(log().empty());
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "logout_button")->isEnabled());
    }

    void signInTrimsTheFieldsAndShowsTheRegisteredGpu_data() {
        QTest::addColumn<QString>("shape");
        QTest::newRow("GPU list as a bare array") << "array";
        QTest::newRow("GPU list under results") << "results";
    }
    // set_list_shape makes the backend answer the GPU list either as a bare array or under
    // results, and both shapes must lead to the same panel.
    void signInTrimsTheFieldsAndShowsTheRegisteredGpu() {
        QFETCH(QString, shape);
        using kestrova::devbackend::demo_account::email;
        using kestrova::devbackend::demo_account::password;
        const json host = backend->create_owner(email, password).at("host_id");
        backend->register_gpu({{"email", email},
                               {"gpu_name", "RTX 4090"},
                               {"gpu_memory", 8},
                               {"gpu_price", 150.5},
                               {"gpu_availability", true}});
        backend->set_list_shape("gpus", shape.toStdString());

        // The e-mail has a blank on both sides and the password a trailing one, yet sign-in
        // succeeds and the journal records the bare e-mail.
        type_and_click_login(QStringLiteral(" %1 ").arg(QString::fromUtf8(email)),
                             QString::fromUtf8(password) + QStringLiteral(" "));

        const json sign_in = backend->requests_to("/api/auth/login/");
        QCOMPARE(sign_in.size(), std::size_t{1});
        // The journal keeps no password; the backend took the one sent, so it came unchanged.
        QCOMPARE(sign_in[0].at("json"), json({{"email", email}, {"password", "[redacted]"}}));
        QCOMPARE(sign_in[0].at("status").get<int>(), 200);
        // The lines come in this order: the attempt, the sign-in, the host id from the profile,
        // then the GPU from the list.
        const std::vector<std::string> expected = {
            std::string("Logging in as ") + email + "...",
            "[SUCCESS] Login successful",
            "[SUCCESS] Host ID: " + host.dump(),
            "[SUCCESS] GPU loaded: RTX 4090",
        };
        QCOMPARE(log(), expected);
        QCOMPARE(
            panel(),
            std::string("GPU: RTX 4090\nMemory: 8GB\nPrice: 150.5 NPR/hour\nStatus: Available"));
        QVERIFY(dialogs_shown.empty());
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));
        expect_signed_in_controls();
        QVERIFY(!token().empty());
        QVERIFY(gui->account().holds_refresh_token());
        QCOMPARE(host_id(), host);

        // The list is filtered by the host id's JSON text, so a numeric id 5 would give "?host=5".
        // The bearer token appears redacted in the journal.
        const json gpu_list = backend->requests_to("/api/gpus/");
        QCOMPARE(gpu_list.size(), std::size_t{1});
        QCOMPARE(gpu_list[0].at("target").get<std::string>(), "/api/gpus/?host=" + host.dump());
        QCOMPARE(gpu_list[0].at("headers").at("Authorization").get<std::string>(),
                 std::string("Bearer [redacted]"));
        QCOMPARE(gpu_list[0].at("status").get<int>(), 200);
    }

    // Only the first item of a list is shown, and a string price such as "99.50" is shown as
    // given. Both an empty object and an empty results list mean no GPU. A failure leaves the
    // panel text as it was.
    void registeredGpuVariants_data() {
        QTest::addColumn<QString>("list_body");
        QTest::addColumn<QString>("panel_after");
        QTest::addColumn<QString>("log_line");
        QTest::newRow("empty object") << "{}"
                                      << "No GPU registered"
                                      << "[WARNING] No GPU registered";
        QTest::newRow("empty results") << R"({"count": 0, "results": []})"
                                       << "No GPU registered"
                                       << "[WARNING] No GPU registered";
        QTest::newRow("in use, figures as given")
            << R"([{"gpu_name": "A4000", "gpu_memory": 16.0, "gpu_price": "99.50",
                    "gpu_availability": false}, {"gpu_name": "ignored"}])"
            << "GPU: A4000\nMemory: 16GB\nPrice: 99.50 NPR/hour\nStatus: In Use"
            << "[SUCCESS] GPU loaded: A4000";
        QTest::newRow("first item without gpu_price")
            << R"([{"gpu_name": "A4000", "gpu_memory": 16, "gpu_availability": true}])"
            << "typed before sign-in"
            << "[ERROR] Failed to load GPU info: GPU record has no 'gpu_price'";
        QTest::newRow("object without results")
            << R"({"detail": "Not found."})"
            << "typed before sign-in"
            << R"([ERROR] Failed to load GPU info: Expected a JSON list or an object with 'results', got: {"detail":"Not found."})";
    }
    void registeredGpuVariants() {
        QFETCH(QString, list_body);
        QFETCH(QString, panel_after);
        QFETCH(QString, log_line);
        backend->create_owner(owner_email, owner_password);
        // The planted reply replaces the backend's own answer to the GPU list. The panel is filled
        // beforehand, so a failure that leaves it untouched can be told apart from one that clears
        // it.
        backend->plant_reply("GET", "/api/gpus/", 200, list_body.toStdString());
        kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")
            ->setPlainText(QStringLiteral("typed before sign-in"));

        type_and_click_login(QString::fromUtf8(owner_email), QString::fromUtf8(owner_password));

        QCOMPARE(QString::fromStdString(panel()), panel_after);
        QVERIFY2(logged(log_line.toStdString()), qPrintable(log_line));
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));
        expect_signed_in_controls();
        // Problems with the GPU list are logged but never shown in a box, and sign-in still
        // succeeds.
        QVERIFY(dialogs_shown.empty());
    }

    // The error text carries the HTTP status, the full URL and the response body. Only the sign-in
    // request is ever sent.
    void refusedSignInReportsStatusErrorAndBody() {
        backend->create_owner(owner_email, owner_password);
        type_and_click_login(QString::fromUtf8(owner_email), QStringLiteral("wrong password"));
        expect_login_failure(
            "HTTP 401 Unauthorized for url: " + backend->api_base() +
            R"(/auth/login/: {"detail":"No active account found with the given credentials"})");
        expect_signed_out_controls();
        QVERIFY(token().empty());
        QCOMPARE(backend->requests().size(), std::size_t{1});
    }

    void unusableSignInResponses_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("no access") << R"({"refresh": "r"})"
                                   << "No access token in response";
        QTest::newRow("empty access") << R"({"access": "", "refresh": "r"})"
                                      << "No access token in response";
        QTest::newRow("null access") << R"({"access": null})"
                                     << "No access token in response";
        QTest::newRow("not an object") << R"(["access"])"
                                       << "Sign-in response is not a JSON object";
        // %1 is filled with the API base in the test, as the URL is known only once the backend
        // runs.
        QTest::newRow("not JSON") << "<html>welcome</html>"
                                  << "Response from %1/auth/login/ is not JSON (HTTP 200)";
    }
    void unusableSignInResponses() {
        QFETCH(QString, body);
        QFETCH(QString, error);
        // A planted reply answers the sign-in even though no owner exists. A response without a
        // usable access token must stop the flow before the host profile is asked for.
        backend->plant_reply("POST", "/api/auth/login/", 200, body.toStdString());
        type_and_click_login(QString::fromUtf8(owner_email), QString::fromUtf8(owner_password));
        expect_login_failure(error.arg(QString::fromStdString(backend->api_base())).toStdString());
        expect_signed_out_controls();
        QVERIFY(token().empty());
        QVERIFY(backend->requests_to("/api/hosts/").empty());
    }

    void hostProfileAsAnArrayMeansNoProfile() {
        // Without a host, the backend's profile reply is an array, which the window reads as no
        // profile.
        backend->create_owner(owner_email, owner_password, /*with_host=*/false);
        kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")
            ->setPlainText(QStringLiteral("typed before sign-in"));
        type_and_click_login(QString::fromUtf8(owner_email), QString::fromUtf8(owner_password));

        const std::vector<std::string> expected = {
            std::string("Logging in as ") + owner_email + "...",
            "[SUCCESS] Login successful",
            "[WARNING] No host profile found for this user",
        };
        QCOMPARE(log(), expected);
        // With no profile the GPU list is never asked for, so the panel keeps its earlier text.
        QCOMPARE(panel(), std::string("typed before sign-in"));
        QVERIFY(host_id().is_null());
        QVERIFY(backend->requests_to("/api/gpus/").empty());
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));
        expect_signed_in_controls();
    }

    void failedHostProfileCallDoesNotFailSignIn() {
        backend->create_owner(owner_email, owner_password);
        // The profile call fails with status 500, but sign-in itself has succeeded. The exact log
        // match shows the body "boom" is not appended to this error.
        backend->plant_reply("GET", "/api/hosts/", 500, "boom", 1, "text/plain");
        type_and_click_login(QString::fromUtf8(owner_email), QString::fromUtf8(owner_password));
        QVERIFY(logged("[ERROR] Failed to get host info: HTTP 500 Internal Server Error for url: " +
                       backend->api_base() + "/hosts/"));
        QVERIFY(dialogs_shown.empty());
        QVERIFY(host_id().is_null());
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Ready"));
        expect_signed_in_controls();
    }

    // A refused second sign-in must leave the first token, host id and buttons as they were.
    void aRefusedSecondSignInLeavesTheFirstInPlace() {
        const json host = backend->create_owner(owner_email, owner_password).at("host_id");
        type_and_click_login(QString::fromUtf8(owner_email), QString::fromUtf8(owner_password));
        const std::string first_token = token();
        QVERIFY(!first_token.empty());
        // A check that finds everything does not make Login usable again while signed in.
        emit gui->readiness().verdictReached(true);
        QVERIFY(!kestrova::testing::control<QPushButton>(*gui, "login_button")->isEnabled());

        backend->plant_reply("POST", "/api/auth/login/", 200, R"({"refresh": "r2"})");
        // sign_in is called directly rather than through the button, so the status line the button
        // would set is set here first. expect_login_failure checks that status line.
        kestrova::testing::set_progress_text(*gui, "Logging in...");
        gui->account().sign_in(owner_email, owner_password);
        kestrova::testing::settle_flows(*gui);
        expect_login_failure("No access token in response");
        QCOMPARE(token(), first_token);
        QCOMPARE(host_id(), host);
        expect_signed_in_controls();
    }

    // Sign-out sends nothing to the backend. It clears the token, refresh token, host id, panel
    // and session list, but keeps the typed fields.
    void signOutReturnsToTheSignedOutState() {
        backend->create_owner(owner_email, owner_password);
        backend->register_gpu({{"email", owner_email}, {"gpu_name", "RTX 4090"}});
        backend->create_owner("second@example.test", "another pass");
        type_and_click_login(QString::fromUtf8(owner_email), QString::fromUtf8(owner_password));
        QVERIFY(panel().rfind("GPU: RTX 4090", 0) == 0);
        // A session row is added by hand so that its removal on sign-out can be seen.
        new QTreeWidgetItem(kestrova::testing::control<QTreeWidget>(*gui, "session_tree"),
                            QStringList{QStringLiteral("abcd1234")});
        const std::size_t sent_before = backend->requests().size();

        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "logout_button"),
                          Qt::LeftButton);

        kestrova::testing::settle_flows(*gui);

        QCOMPARE(backend->requests().size(), sent_before);  // nothing is sent
        QVERIFY(token().empty());
        QVERIFY(!gui->account().holds_refresh_token());
        QVERIFY(host_id().is_null());
        expect_signed_out_controls();
        QCOMPARE(panel(), std::string());
        QCOMPARE(kestrova::testing::control<QTreeWidget>(*gui, "session_tree")->topLevelItemCount(),
                 0);
        QCOMPARE(log().back(), std::string("[SUCCESS] Logged out"));
        QCOMPARE(kestrova::testing::progress_text(*gui), std::string("Logged out"));
        // Both entry fields keep what was typed and stay usable for the next sign-in.
        QCOMPARE(kestrova::testing::entry_text(*gui, "email_entry"), std::string(owner_email));
        QCOMPARE(kestrova::testing::entry_text(*gui, "password_entry"),
                 std::string(owner_password));
        QVERIFY(kestrova::testing::control<QLineEdit>(*gui, "email_entry")->isEnabled());
        QVERIFY(dialogs_shown.empty());

        // The next owner has no GPU registered.
        type_and_click_login(QStringLiteral("second@example.test"), QStringLiteral("another pass"));
        // A second owner with no GPU shows the no-GPU text, so nothing of the first owner's panel
        // carries over.
        QCOMPARE(panel(), std::string("No GPU registered"));
        QCOMPARE(log().back(), std::string("[WARNING] No GPU registered"));
        expect_signed_in_controls();
    }
};

// QTEST_MAIN runs the private slots in order, with init before and cleanup after each test slot.
QTEST_MAIN(SignInWindowTest)
#include "sign_in_window_test.moc"

// Register GPU through the real window against the development backend, with local HTTPS
// services standing in for the geolocation services and a fake nvidia-smi for the GPU.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/agent_gui.h"
#include "host/gpu_detection.h"
#include "tests/detection/https_test_server.h"
#include "tests/detection/window_test_support.h"
#include "tests/support/dev_backend.h"
#include "tests/support/fake_programs.h"
#include "tests/support/window_controls.h"

// JSON texts live out here: moc stops reading a class at some raw string literals.
namespace kestrova {
namespace {

using nlohmann::json;
using testing::DialogRecorder;
using testing::HttpsTestService;
using testing::log_messages;
using testing::panel_text;
using Reply = HttpsTestService::Reply;
using Strings = std::vector<std::string>;

const char* const owner_email = "owner@example.test";
const char* const owner_password = "owner password";

// Converts this file's UTF-8 literals to QString for widget input and for the data columns of the
// location test.
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// The registration body as this program writes it: fields in order, compact JSON.
std::string registration_text(const json& host, const char* name, const char* model, int memory,
                              int price, const std::string& location) {
    // ordered_json keeps insertion order, so dump() gives the keys in the order written here. A
    // plain json would sort them, and the text comparison with the body the backend received would
    // fail.
    nlohmann::ordered_json body;
    body["host"] = host;
    body["gpu_name"] = name;
    body["gpu_model"] = model;
    body["gpu_memory"] = memory;
    body["gpu_price"] = price;
    body["gpu_availability"] = true;
    body["gpu_location"] = location;
    return body.dump();
}

// How the development backend refuses a registration without a host.
const char* const null_host_refusal = R"({"host":["This field may not be null."]})";
// Error bodies: busy is planted on the backend's list reply, and refused is what reply_for gives a
// geolocation service named by a bare status.
const char* const busy = R"({"detail":"busy"})";
const char* const refused = R"({"error":"refused"})";

const Reply not_found{404, R"({"error":"not found"})", 0};
// Carries both a city and a country_name; the first test expects these to be registered as
// "Kathmandu, Nepal".
const Reply kathmandu{
    200,
    R"({"city":"Kathmandu","country":"NP","country_name":"Nepal","latitude":27.7172,"longitude":85.324})",
    0};

// Replies of the three geolocation services (a bare number is that status with an error body)
// and the location registered; "{hostname}" stands for this machine's host name.
struct LocationRow {
    // title names the data row. first, second and third go through reply_for to the services in
    // the order the window is given their URLs. location is the expected gpu_location, with
    // "{hostname}" resolved in the test.
    const char* title;
    const char* first;
    const char* second;
    const char* third;
    const char* location;
};
// Traced rows: in the first, the 429 service is passed over and the second's loc text is kept
// exactly, trailing zero included. In the second, latitude 0 rules out the first reply and the
// third's numbers print as 28.2096,84. In the third, a loc of three pieces is not taken, so the
// third service's city and country make the label.
const LocationRow location_rows[] = {
    {"429 sends the search on", "429", R"({"loc":"27.7172,85.3240"})", "404", "27.7172,85.3240"},
    {"latitude 0 is no position",
     R"({"city":"Null Island","country_name":"None","latitude":0,"longitude":85.3})", "404",
     R"({"latitude":28.2096,"longitude":84})", "28.2096,84"},
    {"loc with three pieces goes to the third", "404",
     R"({"city":"Kathmandu","country":"NP","loc":"27.7,85.3,1"})",
     R"({"city":"Pokhara","country":"Nepal","latitude":28.2,"longitude":83.9})", "Pokhara, Nepal"},
    {"every service failing gives the host name", "500", "404", R"({"success":false})",
     "{hostname}"},
};

// A text that parses wholly as an integer, such as "429", becomes that status with the refused
// body. Anything else is a 200 carrying the text; JSON never parses as an integer, so it is never
// taken for a status.
Reply reply_for(const QString& text) {
    bool is_status = false;
    const int status = text.toInt(&is_status);
    return is_status ? Reply{status, refused, 0} : Reply{200, text.toStdString(), 0};
}

// rfind starting at position 0 can only match at the start, so this is a prefix test. For example,
// ("[ERROR] x", "[ERROR]") is true and ("a [ERROR]", "[ERROR]") is false.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Each private slot below is one test. init() and cleanup() give every test a fresh backend and
// fake programs, while the certificates last the whole run.
class GpuRegistrationTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testing::TestCertificates> certificates;
    std::unique_ptr<testing::DevBackend> backend;
    std::unique_ptr<testing::FakePrograms> fakes;
    // One service per geolocation URL. Each test replaces them through start_geo_services, and
    // cleanup() resets them.
    std::array<std::unique_ptr<HttpsTestService>, 3> geo;
    std::unique_ptr<AgentGUI> gui;

    // Each service answers only its own path ("/json/", "/json" or "/") and gives 404 for any
    // other. The window therefore sees the planted reply only when it asks each service on the
    // path set here.
    void start_geo_services(const Reply& first, const Reply& second, const Reply& third) {
        geo[0] = std::make_unique<HttpsTestService>(*certificates, "/json/", first);
        geo[1] = std::make_unique<HttpsTestService>(*certificates, "/json", second);
        geo[2] = std::make_unique<HttpsTestService>(*certificates, "/", third);
    }

    // The controller is built once the geolocation services have their addresses.
    void open_window() {
        AgentGUIOptions options;
        options.api_base = backend->api_base();
        // Off so that opening the window starts no prerequisite check of its own.
        options.check_prerequisites_at_start = false;
        // The order of these URLs is the order of first, second and third in location_rows.
        options.geo_service_urls = {geo[0]->base_url(), geo[1]->base_url(), geo[2]->base_url()};
        // The services' certificate is signed by the test CA, so the window is given that CA file
        // to verify them.
        options.geo_ca_file = certificates->ca_file();
        gui = std::make_unique<AgentGUI>(options);
    }

    // Creates the owner, signs in at the backend and hands the token and host id to the window
    // without touching the login form. With with_host false the owner has no host, so the body
    // carries a null host.
    void sign_in_directly(bool with_host) {
        const json owner = backend->create_owner(owner_email, owner_password, with_host);
        const std::string access = backend->sign_in(owner_email, owner_password);
        gui->account().set_credentials_for_testing(access, owner.at("host_id"));
        // Enabled by hand, because this path skips the login flow that the first test shows
        // enabling the button.
        kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->setEnabled(true);
    }

    // The scripted GPU tool exits 0 at once, with this output and nothing on standard error.
    void use_nvidia_output(const std::string& output) {
        fakes->add_scripted("nvidia-smi", {}, {0, output, "", 0});
    }

    // The bodies of the registrations the backend received, as received.
    Strings registration_bodies() {
        Strings bodies;
        // Only POSTs count, because the GET that reloads the GPU list after a registration uses
        // the same path.
        for (const auto& request : backend->requests_to("/api/gpus/")) {
            if (request.at("method") == "POST") {
                bodies.push_back(request.at("body").get<std::string>());
            }
        }
        return bodies;
    }

    // Gives the location of the single registration. When there is not exactly one, it gives a
    // text such as "0 registrations", so a failed QCOMPARE shows the count instead of reading
    // bodies[0].
    std::string registered_location() {
        const Strings bodies = registration_bodies();
        return bodies.size() == 1 ? json::parse(bodies[0]).at("gpu_location").get<std::string>()
                                  : std::to_string(bodies.size()) + " registrations";
    }

  private slots:
    // The certificates take several openssl runs, so they are made once for all tests.
    void initTestCase() { certificates = std::make_unique<testing::TestCertificates>(); }

    void init() {
        backend = std::make_unique<testing::DevBackend>();
        fakes = std::make_unique<testing::FakePrograms>(testing::FakePrograms::PathMode::replace);
    }

    // Teardown runs in reverse of build order; the window, which was built from the services' and
    // backend's addresses, goes first.
    void cleanup() {
        gui.reset();
        for (auto& service : geo) {
            service.reset();
        }
        fakes.reset();
        backend.reset();
    }

    void cleanupTestCase() { certificates.reset(); }

    // Signs in through the form, then registers at price 150. The expected memory of 7 for 8188
    // MiB means the whole-GB figure is rounded down (8188 / 1024 ≈ 7.996).
    void signedInOwnerRegistersAndSeesTheBackendRecord() {
        backend->create_owner(owner_email, owner_password, true);
        start_geo_services(kathmandu, not_found, not_found);
        open_window();
        use_nvidia_output("NVIDIA GeForce RTX 3070, 8188 MiB, 546.33\n");

        QTest::keyClicks(kestrova::testing::control<QLineEdit>(*gui, "email_entry"),
                         qs(owner_email));
        QTest::keyClicks(kestrova::testing::control<QLineEdit>(*gui, "password_entry"),
                         qs(owner_password));
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "login_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);
        QVERIFY(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button")->isEnabled());
        const json host_id = gui->account().host_id_copy();
        QVERIFY(host_id.is_number());
        // Clearing the recorded requests and counting log lines here keeps the login's requests
        // and lines out of the comparisons below.
        backend->clear_requests();
        const auto lines_before = static_cast<long>(log_messages(*gui).size());

        // Answers the price dialog with 150 and gives no answer to any other dialog.
        DialogRecorder dialogs(*gui, 150);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        QCOMPARE(dialogs.shown.size(), std::size_t{1});  // the price dialog only
        // The card line fills both name and model, and the first service's city and country_name
        // make the location.
        QCOMPARE(registration_bodies(),
                 Strings{registration_text(host_id, "NVIDIA GeForce RTX 3070",
                                           "NVIDIA GeForce RTX 3070", 7, 150, "Kathmandu, Nepal")});
        const Strings log = log_messages(*gui);
        QCOMPARE(
            Strings(log.begin() + lines_before, log.end()),
            (Strings{"Registering GPU with price 150 NPR/hour...", "[SUCCESS] GPU registered: 1",
                     "[SUCCESS] GPU loaded: NVIDIA GeForce RTX 3070"}));
        QCOMPARE(
            panel_text(*gui),
            "GPU: NVIDIA GeForce RTX 3070\nMemory: 7GB\nPrice: 150 NPR/hour\nStatus: Available");
        QCOMPARE(kestrova::testing::progress_text(*gui), "GPU registered");
    }

    // Without a host profile the body carries a null host, which this backend refuses with 400.
    void refusalShowsStatusAndBodyInLogAndBox() {
        // With all three services failing, the location falls back to this machine's host name,
        // read below with detect_system_info().
        start_geo_services(not_found, not_found, not_found);
        open_window();
        sign_in_directly(false);
        // An empty name before the first comma gives "Unknown GPU" as name and "Unknown" as model,
        // while the memory still becomes 7.
        use_nvidia_output(", 8188 MiB, 546.33");
        // A planted panel text shows that a failed registration leaves the panel alone.
        kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")
            ->setPlainText(qs("earlier panel text"));

        DialogRecorder dialogs(*gui, 10000);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        const std::string hostname = detect_system_info().hostname;
        QCOMPARE(registration_bodies(),
                 Strings{registration_text(nullptr, "Unknown GPU", "Unknown", 7, 10000, hostname)});
        const std::string error =
            "HTTP 400 Bad Request for url: " + backend->api_base() + "/gpus/: " + null_host_refusal;
        // The price dialog comes first; the error box is at index 1.
        QCOMPARE(dialogs.shown.size(), std::size_t{2});
        const auto& box = dialogs.shown[1];
        QCOMPARE(box.request.kind, dialogs::Kind::error);
        QCOMPARE(box.request.title, "GPU Registration Failed");
        QCOMPARE(box.request.text, "Failed to register GPU: " + error);
        // The line is logged before the box opens; the status line changes after it closes.
        QCOMPARE(box.log_meanwhile, (Strings{"Registering GPU with price 10000 NPR/hour...",
                                             "[ERROR] GPU registration failed: " + error}));
        QCOMPARE(box.status_line_meanwhile, "Registering GPU...");
        QCOMPARE(kestrova::testing::progress_text(*gui), "GPU registration failed");
        QCOMPARE(panel_text(*gui), "earlier panel text");
    }

    void successStatusWithoutAnObjectIsAFailure() {
        start_geo_services(kathmandu, not_found, not_found);
        open_window();
        sign_in_directly(true);
        // A success status whose body is a JSON array, not an object; the test expects the window
        // to count it as failed anyway.
        backend->plant_reply("POST", "/api/gpus/", 201, "[1]");

        DialogRecorder dialogs(*gui, 25);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        QCOMPARE(registration_bodies().size(), std::size_t{1});
        QCOMPARE(dialogs.shown.size(), std::size_t{2});
        QCOMPARE(dialogs.shown[1].request.title, "GPU Registration Failed");
        // Only the prefix is fixed; the wording after it is not compared.
        QVERIFY(starts_with(log_messages(*gui).back(), "[ERROR] GPU registration failed: "));
        QCOMPARE(kestrova::testing::progress_text(*gui), "GPU registration failed");
    }

    void failingListLoadDoesNotFailTheRegistration() {
        start_geo_services(kathmandu, not_found, not_found);
        open_window();
        sign_in_directly(true);
        // The registration POST still succeeds; only the follow-up GET of the list answers 503.
        backend->plant_reply("GET", "/api/gpus/", 503, busy);
        kestrova::testing::control<kestrova::TextView>(*gui, "gpu_info_text")
            ->setPlainText(qs("earlier panel text"));

        DialogRecorder dialogs(*gui, 25);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        QCOMPARE(dialogs.shown.size(), std::size_t{1});
        const Strings log = log_messages(*gui);
        // Three lines: registering, success, then the list-load error. There are no login lines,
        // since sign_in_directly bypasses the form.
        QCOMPARE(log.size(), std::size_t{3});
        QCOMPARE(log[1], "[SUCCESS] GPU registered: 1");
        QVERIFY(starts_with(log[2], "[ERROR] Failed to load GPU info: "));
        // The panel keeps its old text and the progress line still reports success, so the failed
        // reload does not undo the registration.
        QCOMPARE(panel_text(*gui), "earlier panel text");
        QCOMPARE(kestrova::testing::progress_text(*gui), "GPU registered");
    }

    void locationFromTheGeolocationServices_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("location");
        // One row per location_rows entry, with QTest naming it by its title.
        for (const auto& row : location_rows) {
            QTest::newRow(row.title)
                << qs(row.first) << qs(row.second) << qs(row.third) << qs(row.location);
        }
    }

    void locationFromTheGeolocationServices() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, third);
        QFETCH(QString, location);
        start_geo_services(reply_for(first), reply_for(second), reply_for(third));
        open_window();
        sign_in_directly(true);
        use_nvidia_output("Card, 4096 MiB, 1.0");

        DialogRecorder dialogs(*gui, 300);
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "register_gpu_button"),
                          Qt::LeftButton);
        kestrova::testing::settle_flows(*gui);

        // "{hostname}" is resolved at run time, since the host name differs from machine to
        // machine.
        const std::string expected =
            location == qs("{hostname}") ? detect_system_info().hostname : location.toStdString();
        QCOMPARE(registered_location(), expected);
        QCOMPARE(kestrova::testing::progress_text(*gui), "GPU registered");
    }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::GpuRegistrationTest)
#include "gpu_registration_test.moc"

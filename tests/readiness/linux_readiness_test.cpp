// Readiness of a Linux host: the three labels show the Docker engine, the NVIDIA driver and the
// GPU runtime; only the engine decides whether the owner may sign in; the setup wizard logs the
// commands for what is missing, opens their pages and runs none of them.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "build_settings.h"
#include "tests/readiness/readiness_world.h"

namespace kestrova::testing {
namespace {

// Fallback answer, exit code 1 with no output, for any arguments a fake has no script for.
const FakePrograms::Answer fails{1, "", "", 0};
// Arguments the checks pass to docker and nvidia-smi; the fakes' scripts are keyed by these
// strings, and other arguments get the fallback.
const std::string engine_query = "info --format {{json .}}";
const std::string driver_query = "--query-gpu=name,driver_version --format=csv,noheader";
const std::string no_engine =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";
// Kept without the trailing newline the client prints, because the logged details are expected
// without it; add_engine appends it.
const std::string permission_refusal =
    "permission denied while trying to connect to the Docker daemon socket at "
    "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial unix "
    "/var/run/docker.sock: connect: permission denied";
const std::string gpu_line = "NVIDIA GeForce RTX 4090, 550.54.14";

// Programs the Linux flow must never run: the Windows ones, and everything that needs root.
const char* const never_run[] = {"wsl",     "powershell", "net",       "sudo",
                                 "apt-get", "usermod",    "systemctl", "nvidia-ctk"};

// Each value is one engine the fake docker imitates; absent registers no docker program at all.
enum class Engine { running_plain, running_with_nvidia, running_with_cdi, refused, down, absent };

void add_engine(FakePrograms& fakes, Engine engine) {
    std::string answer;
    switch (engine) {
        case Engine::absent:
            return;
        case Engine::refused:
            // Refused and down both exit 1 with {} on stdout, so only the stderr text tells them
            // apart.
            fakes.add_scripted("docker", {{engine_query, {1, "{}", permission_refusal + "\n", 0}}},
                               fails);
            return;
        case Engine::down:
            fakes.add_scripted("docker", {{engine_query, {1, "{}", no_engine + "\n", 0}}}, fails);
            return;
        case Engine::running_plain:
            answer = R"({"ServerVersion":"20.10.24+dfsg1","Runtimes":{"runc":{"path":"runc"}}})";
            break;
        case Engine::running_with_nvidia:
            answer = R"({"ServerVersion":"27.3.1","Runtimes":{"nvidia":{},"runc":{}}})";
            break;
        case Engine::running_with_cdi:
            answer = R"({"ServerVersion":"28.2.2","Runtimes":{"runc":{}},)"
                     R"("DiscoveredDevices":[{"Source":"cdi","ID":"nvidia.com/gpu=all"}]})";
            break;
    }
    // The three running engines share this answer, exit 0 with their JSON; the version inside
    // reappears in the logged success line.
    fakes.add_scripted("docker", {{engine_query, {0, answer + "\n", "", 0}}}, fails);
}

enum class Driver { answers, no_module, absent };

// absent adds no nvidia-smi; no_module scripts no arguments, so every call gets the fallback, exit
// 9 with the explanation on stdout.
void add_driver(FakePrograms& fakes, Driver driver) {
    if (driver == Driver::answers) {
        fakes.add_scripted("nvidia-smi", {{driver_query, {0, gpu_line + "\n", "", 0}}}, fails);
    } else if (driver == Driver::no_module) {
        fakes.add_scripted("nvidia-smi", {},
                           {9,
                            "NVIDIA-SMI has failed because it couldn't communicate with the "
                            "NVIDIA driver.\n",
                            "", 0});
    }
}

// The host's engine and driver, and recorders for the programs that must not run.
void add_host(FakePrograms& fakes, Engine engine, Driver driver) {
    add_engine(fakes, engine);
    add_driver(fakes, driver);
    // Each program in never_run gets a fake with no script, so any call to it is recorded and
    // fails.
    for (const char* name : never_run) {
        fakes.add_scripted(name, {}, fails);
    }
}

// Waits until a check has logged its verdict line, then lets the posts run.
bool wait_for_verdict(ReadinessWorld& world) {
    // Polls for up to 30000 ms while events run; the three prefixes are the verdict lines of a
    // fully ready host, a host ready without the GPU, and a host that lacks something.
    const bool found = QTest::qWaitFor(
        [&] {
            const auto all = world.messages();
            return any_starts_with(all, "[SUCCESS] All") ||
                   any_starts_with(all, "[WARNING] Ready") ||
                   any_starts_with(all, "[WARNING] Missing");
        },
        30000);
    // The labels and login controls checked next are set by those posts, so reading them before
    // this could see values from before the check.
    world.settle();
    return found;
}

// One line per recorded call, name then arguments, so a failing comparison with the empty string
// shows the offending commands.
std::string forbidden_calls(const FakePrograms& fakes) {
    std::string found;
    for (const char* name : never_run) {
        for (const std::string& call : fakes.calls(name)) {
            found += std::string(name) + " " + call + "\n";
        }
    }
    return found;
}

std::string label_text(QLabel* label) {
    return label->text().toStdString();
}

// Login counts as enabled only when the email field, the password field and the button all are.
bool login_enabled(AgentGUI& gui) {
    return kestrova::testing::control<QLineEdit>(gui, "email_entry")->isEnabled() &&
           kestrova::testing::control<QLineEdit>(gui, "password_entry")->isEnabled() &&
           kestrova::testing::control<QPushButton>(gui, "login_button")->isEnabled();
}

std::string available(const std::string& name) {
    return name + ": [SUCCESS] Available";
}
std::string not_available(const std::string& name) {
    return name + ": [ERROR] Not Available";
}

std::string opened(const std::string& address) {
    return "opened: " + address;
}

}  // namespace

class LinuxReadinessTest : public QObject {
    Q_OBJECT

  private slots:
    // On Linux the controls named wsl_status and ubuntu_status show the NVIDIA driver and the GPU
    // runtime, while docker_status keeps Docker.
    void labels_start_checking_what_a_linux_host_needs() {
        ReadinessWorld world(platform::HostSystem::linux_host);
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "wsl_status")),
                 std::string("NVIDIA driver: Checking..."));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "ubuntu_status")),
                 std::string("GPU runtime: Checking..."));
        QCOMPARE(label_text(kestrova::testing::control<QLabel>(world.gui(), "docker_status")),
                 std::string("Docker: Checking..."));
    }

    // Each case: what the host offers, the three labels, the verdict, and the lines that explain
    // it (in this order, other lines allowed between).
    void check_shows_engine_driver_and_runtime_and_needs_only_the_engine() {
        struct Case {
            const char* what;
            Engine engine;
            Driver driver;
            std::string docker_label, driver_label, runtime_label;
            bool ready;
            std::vector<std::string> lines;
        };
        // Appended to the driver and runtime warnings when the engine alone is enough to serve.
        const std::string no_gpu = "; sessions will run without the GPU";
        // Only Docker decides readiness: a missing driver and runtime still give ready, while a
        // refusing or stopped engine gives not ready even with a working driver. With the engine
        // down the runtime is not named under Missing, and with it refused the runtime is only
        // unknown.
        const std::vector<Case> cases = {
            {"everything",
             Engine::running_with_nvidia,
             Driver::answers,
             available("Docker"),
             available("NVIDIA driver"),
             available("GPU runtime"),
             true,
             {"Checking system prerequisites...",
              "[SUCCESS] Docker engine is running (version 27.3.1)",
              "[SUCCESS] NVIDIA driver answers: " + gpu_line,
              "[SUCCESS] GPU runtime: the Docker engine offers the nvidia runtime",
              "[SUCCESS] All prerequisites satisfied"}},
            {"engine only, as on a machine without a GPU",
             Engine::running_plain,
             Driver::absent,
             available("Docker"),
             not_available("NVIDIA driver"),
             not_available("GPU runtime"),
             true,
             {"[SUCCESS] Docker engine is running (version 20.10.24+dfsg1)",
              "[WARNING] NVIDIA driver not found: nvidia-smi is not installed" + no_gpu,
              "[WARNING] GPU runtime not found: the Docker engine has no nvidia runtime and no CDI "
              "GPU device" +
                  no_gpu,
              "[WARNING] Ready to serve sessions without the GPU; missing: NVIDIA driver, GPU "
              "runtime"}},
            {"CDI device, driver without its kernel module",
             Engine::running_with_cdi,
             Driver::no_module,
             available("Docker"),
             not_available("NVIDIA driver"),
             available("GPU runtime"),
             true,
             {"[WARNING] NVIDIA driver not found: NVIDIA-SMI has failed because it couldn't "
              "communicate with the NVIDIA driver." +
                  no_gpu,
              "[SUCCESS] GPU runtime: the Docker engine offers CDI devices (nvidia.com/gpu=all)",
              "[WARNING] Ready to serve sessions without the GPU; missing: NVIDIA driver"}},
            {"socket refuses this user",
             Engine::refused,
             Driver::answers,
             not_available("Docker"),
             available("NVIDIA driver"),
             not_available("GPU runtime"),
             false,
             {"[ERROR] Docker engine refused this user: permission denied on its socket. Fix: add "
              "the user to the docker group (sudo usermod -aG docker $USER), then sign out and in "
              "again",
              "[WARNING] GPU runtime: not known until the Docker engine answers",
              "[ERROR] Some prerequisites are missing", "[WARNING] Missing: Docker (no access)"}},
            {"engine down",
             Engine::down,
             Driver::absent,
             not_available("Docker"),
             not_available("NVIDIA driver"),
             not_available("GPU runtime"),
             false,
             {"[ERROR] Docker engine does not answer: " + no_engine,
              "[ERROR] Some prerequisites are missing",
              "[WARNING] Missing: Docker (start it), NVIDIA driver"}},
            {"no Docker at all",
             Engine::absent,
             Driver::answers,
             not_available("Docker"),
             available("NVIDIA driver"),
             not_available("GPU runtime"),
             false,
             {"[ERROR] Docker not installed", "[ERROR] Some prerequisites are missing",
              "[WARNING] Missing: Docker"}},
        };
        for (const Case& c : cases) {
            ReadinessWorld world(platform::HostSystem::linux_host);
            add_host(world.fakes, c.engine, c.driver);
            AgentGUI& gui = world.gui();
            // The verdict must be written either way, so start from the opposite one; the
            // login controls are enabled only by a check that finds the engine.
            gui.readiness().set_ready_for_testing(!c.ready);
            // All login controls start disabled, so finding them enabled can only come from the
            // check.
            kestrova::testing::control<QLineEdit>(gui, "email_entry")->setEnabled(false);
            kestrova::testing::control<QLineEdit>(gui, "password_entry")->setEnabled(false);
            kestrova::testing::control<QPushButton>(gui, "login_button")->setEnabled(false);

            gui.readiness().check();
            QVERIFY2(wait_for_verdict(world), c.what);

            std::string why;
            // why receives in_order's explanation and is added to the failure text.
            QVERIFY2(in_order(world.messages(), c.lines, &why), (c.what + (": " + why)).c_str());
            QCOMPARE(label_text(kestrova::testing::control<QLabel>(gui, "docker_status")),
                     c.docker_label);
            QCOMPARE(label_text(kestrova::testing::control<QLabel>(gui, "wsl_status")),
                     c.driver_label);
            QCOMPARE(label_text(kestrova::testing::control<QLabel>(gui, "ubuntu_status")),
                     c.runtime_label);
            QVERIFY2(gui.readiness().ready() == c.ready, c.what);
            QVERIFY2(login_enabled(gui) == c.ready, c.what);
            // The setup button exists exactly when the host is not ready; control returns nullptr
            // for a missing one.
            QVERIFY2((kestrova::testing::control<QPushButton>(gui, "setup_button") != nullptr) ==
                         !c.ready,
                     c.what);
            // The error line may appear only in a run that ends not ready.
            QVERIFY2(
                !contains(world.messages(), "[ERROR] Some prerequisites are missing") || !c.ready,
                c.what);
            // No Windows program and none that needs root may be called in any case.
            QCOMPARE(forbidden_calls(world.fakes), std::string());
            // The world's list of commands run on the UI thread must be empty.
            QVERIFY2(world.finish_and_list_ui_thread_commands().empty(), c.what);
        }
    }

    // Each case: what is missing, the commands logged for it and the pages opened, in order.
    void wizard_logs_commands_opens_pages_runs_nothing_and_checks_again() {
        struct Case {
            const char* what;
            Engine engine;
            Driver driver;
            std::vector<std::string> snippets;  // in this order in the log
            std::vector<std::string> addresses;
        };
        // Commands are only logged: sudo, apt-get, usermod, systemctl and nvidia-ctk are fakes
        // that forbidden_calls checks stay uncalled. Each missing part logs its commands before
        // its page is opened; with no engine the runtime is only deferred, and a complete host
        // opens no page.
        const std::vector<Case> cases = {
            {"no engine, no driver",
             Engine::absent,
             Driver::absent,
             {"sudo apt-get install -y docker.io", "sudo systemctl enable --now docker",
              "sudo usermod -aG docker $USER", opened(build_settings::linux_engine_page),
              "sudo ubuntu-drivers install", "nvidia-driver",
              opened(build_settings::linux_driver_page),
              "GPU runtime: it can be checked once the Docker engine answers"},
             {build_settings::linux_engine_page, build_settings::linux_driver_page}},
            {"engine refuses this user",
             Engine::refused,
             Driver::answers,
             {"permission denied on its socket", "sudo usermod -aG docker $USER",
              opened(build_settings::linux_docker_group_page)},
             {build_settings::linux_docker_group_page}},
            {"engine down",
             Engine::down,
             Driver::answers,
             {"sudo systemctl enable --now docker", opened(build_settings::linux_engine_page)},
             {build_settings::linux_engine_page}},
            {"no GPU runtime",
             Engine::running_plain,
             Driver::answers,
             {"NVIDIA Container Toolkit", "sudo apt-get install -y nvidia-container-toolkit",
              "sudo nvidia-ctk runtime configure --runtime=docker", "sudo systemctl restart docker",
              opened(build_settings::linux_toolkit_page)},
             {build_settings::linux_toolkit_page}},
            {"nothing missing",
             Engine::running_with_nvidia,
             Driver::answers,
             {"Nothing to set up: the Docker engine, the NVIDIA driver and the GPU runtime are in "
              "place."},
             {}},
        };
        for (const Case& c : cases) {
            ReadinessWorld world(platform::HostSystem::linux_host);
            add_host(world.fakes, c.engine, c.driver);
            AgentGUI& gui = world.gui();

            // Emitting a failed verdict directly shows the setup button without first running a
            // check.
            emit gui.readiness().verdictReached(false);
            kestrova::testing::control<QPushButton>(gui, "setup_button")->click();
            QVERIFY2(world.wait_for_message("Setup wizard finished."), c.what);
            // The check it starts again reaches its own verdict.
            QVERIFY2(wait_for_verdict(world), c.what);

            // Each snippet lies in a later (or the same) message than the one before.
            const auto messages = world.messages();
            // position is set to the match itself, not past it, so two snippets may share one
            // message.
            auto position = messages.begin();
            for (const std::string& snippet : c.snippets) {
                const auto found = std::find_if(position, messages.end(), [&](const auto& line) {
                    return line.find(snippet) != std::string::npos;
                });
                QVERIFY2(found != messages.end(), (std::string(c.what) + ": " + snippet).c_str());
                position = found;
            }
            // Pages must be opened exactly as listed and in that order, and none for a complete
            // host.
            QCOMPARE(world.opened_addresses(), c.addresses);
            QVERIFY2(in_order(messages, {"=== Environment Setup Wizard ===",
                                         "Re-checking prerequisites…", "Setup wizard finished."}),
                     c.what);
            // A new Checking line after the re-check line shows the wizard started a fresh check.
            // The re-check line ends in a single ellipsis character while the check line uses
            // three dots, so each must be matched as written.
            const auto recheck = std::find(messages.begin(), messages.end(),
                                           std::string("Re-checking prerequisites…"));
            QVERIFY2(std::find(recheck, messages.end(),
                               std::string("Checking system prerequisites...")) != messages.end(),
                     c.what);
            // QTRY_COMPARE keeps polling until the progress text reaches Setup completed or its
            // timeout passes.
            QTRY_COMPARE(kestrova::testing::progress_text(gui), std::string("Setup completed"));
            QCOMPARE(forbidden_calls(world.fakes), std::string());
            QVERIFY2(world.finish_and_list_ui_thread_commands().empty(), c.what);
        }
    }
};

}  // namespace kestrova::testing

// QTEST_MAIN provides main, which runs each private slot as a test; the moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(kestrova::testing::LinuxReadinessTest)
#include "linux_readiness_test.moc"

// The rented GPU as the agent serves it, on the real Docker engine (which has no GPU here) with
// stand-in nvidia-smi programs: the container start asks for one GPU, the first nvidia-smi lists,
// only when it lists any, and falls back when the engine refuses it; metrics reports carry live
// readings.
#include <QPushButton>
#include <QTest>
#include <mutex>

#include "host/docker_commands.h"
#include "tests/agent/agent_world.h"
#include "tests/support/renter_client.h"

using kestrova::testing::AgentWorld;
using kestrova::testing::free_loopback_port;
using kestrova::testing::renter_runs;
using namespace std::chrono_literals;

namespace {

// Every session container start, by its arguments, while the object lives.
class DockerRuns {
  public:
    DockerRuns() {
        kestrova::process::set_start_observer([this](const kestrova::process::Command& command) {
            // Session containers only, not the helper that installs the isolation rules.
            const std::string text = kestrova::process::command_text(command);
            if (command.size() > 1 && command[0] == "docker" && command[1] == "run" &&
                text.find(kestrova::docker::session_label) != std::string::npos) {
                std::lock_guard lock(mutex_);
                runs_.push_back(text);
            }
        });
    }
    ~DockerRuns() { kestrova::process::set_start_observer(nullptr); }
    DockerRuns(const DockerRuns&) = delete;
    DockerRuns& operator=(const DockerRuns&) = delete;

    std::vector<std::string> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> runs_;
};

constexpr const char* first_gpu_uuid = "GPU-0a1b2c3d-1111-2222-3333-444455556666";
constexpr const char* second_gpu_uuid = "GPU-9f8e7d6c-7777-8888-9999-000011112222";

bool asks_for_gpu(const std::string& run) {
    return run.find(" --gpus ") != std::string::npos;
}

// The session gets the registered GPU (the first listed) and no other.
bool asks_for_first_gpu_only(const std::string& run) {
    return run.find(std::string(" --gpus device=") + first_gpu_uuid + " ") != std::string::npos &&
           run.find(second_gpu_uuid) == std::string::npos &&
           run.find("--gpus all") == std::string::npos;
}

nlohmann::json metrics_bodies(AgentWorld& world, const std::string& session_id) {
    nlohmann::json bodies = nlohmann::json::array();
    const auto session = world.backend.session(session_id);
    for (const auto& report : session.at("metrics")) {
        bodies.push_back(report.at("body"));
    }
    return bodies;
}

bool wait_for_reports(AgentWorld& world, const std::string& session_id, std::size_t count) {
    return QTest::qWaitFor([&] { return metrics_bodies(world, session_id).size() >= count; },
                           30000);
}

// Detection sees a GPU; each telemetry query answers the next reading n = 1, 2, ...: utilization
// 10n, memory utilization n (unsupported on even readings), temperature 40 + n, and a second GPU
// line that must be passed over. Two GPUs are listed by index and UUID.
constexpr const char* nvidia_smi_with_live_readings =
    "case \"$*\" in\n"
    "*name,memory.total*) echo 'NVIDIA GeForce RTX 4090, 24564 MiB, 550.54' ;;\n"
    "*index,uuid*) printf '0, GPU-0a1b2c3d-1111-2222-3333-444455556666\\n"
    "1, GPU-9f8e7d6c-7777-8888-9999-000011112222\\n' ;;\n"
    "*utilization.gpu*)\n"
    "  n=$(cat \"$CALLS.n\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$CALLS.n\"\n"
    "  memory=$n; [ $((n % 2)) = 0 ] && memory='[N/A]'\n"
    "  printf '%s, %s, %s\\n99, 99, 99\\n' $((n * 10)) \"$memory\" $((40 + n)) ;;\n"
    "*) exit 6 ;;\n"
    "esac";

nlohmann::json expected_reading(int n) {
    return {{"gpu_utilization", n * 10},
            {"memory_utilization", n % 2 == 0 ? 30 : n},
            {"temperature", 40 + n}};
}

}  // namespace

class AgentGpuTest : public QObject {
    Q_OBJECT

  private slots:
    void a_gpu_the_engine_cannot_give_still_serves_the_session_with_live_figures() {
        AgentWorld world;
        world.fakes.add("nvidia-smi", nvidia_smi_with_live_readings);
        DockerRuns docker;
        QVERIFY(world.sign_in());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const int relay_port = free_loopback_port();
        const std::string session_id = world.book_session(relay_port);
        QVERIFY2(world.wait_for_log(
                     QString::fromStdString("[SUCCESS] Session " + session_id + " ready"), 600s),
                 qPrintable(world.log_lines().join('\n')));

        // The engine here has no GPU driver: the start with the GPU was refused, the same
        // container started without it, and the owner was told why.
        const auto runs = docker.runs();
        QCOMPARE(runs.size(), std::size_t{2});
        QVERIFY2(asks_for_first_gpu_only(runs[0]), runs[0].c_str());
        QVERIFY(!asks_for_gpu(runs[1]));
        QCOMPARE(world.log_count(QString::fromStdString(
                     "[WARNING] Session " + session_id +
                     " runs without GPU access: the Docker engine cannot give containers the GPU "
                     "(")),
                 1);
        QVERIFY(world.log_has("could not select device driver"));
        const auto password = world.backend.session(session_id).at("ssh_password");
        QCOMPARE(renter_runs(relay_port, password.get<std::string>(), "echo served"),
                 std::optional<std::string>("served\n"));

        // The reports carry the readings, in the order they were taken.
        QVERIFY2(wait_for_reports(world, session_id, 4), qPrintable(world.log_lines().join('\n')));
        const auto bodies = metrics_bodies(world, session_id);
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(bodies[n - 1].dump(), expected_reading(n).dump());
        }
        QVERIFY(!world.log_has("GPU telemetry unavailable"));
    }

    void without_an_nvidia_gpu_nothing_is_asked_for_and_fixed_figures_are_sent() {
        AgentWorld world;
        world.fakes.add_scripted(
            "nvidia-smi", {},
            {9, "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n",
             "", 0});
        DockerRuns docker;
        QVERIFY(world.sign_in());
        world.press(kestrova::testing::control<QPushButton>(*world.gui, "start_agent_button"));
        const std::string session_id = world.book_session(free_loopback_port());
        QVERIFY2(world.wait_for_log(
                     QString::fromStdString("[SUCCESS] Session " + session_id + " ready"), 600s),
                 qPrintable(world.log_lines().join('\n')));

        const auto runs = docker.runs();
        QCOMPARE(runs.size(), std::size_t{1});
        QVERIFY(!asks_for_gpu(runs[0]));
        QVERIFY(!world.log_has("runs without GPU access"));

        // One warning for the session, however many reports follow.
        QVERIFY2(wait_for_reports(world, session_id, 3), qPrintable(world.log_lines().join('\n')));
        for (const auto& body : metrics_bodies(world, session_id)) {
            QCOMPARE(
                body.dump(),
                std::string(R"({"gpu_utilization":50,"memory_utilization":30,"temperature":60})"));
        }
        QCOMPARE(world.log_count("[WARNING] GPU telemetry unavailable: nvidia-smi exited with code "
                                 "9: NVIDIA-SMI has failed because it couldn't communicate with "
                                 "the NVIDIA driver."),
                 1);
        QCOMPARE(world.log_count("GPU telemetry unavailable"), 1);
    }
};

QTEST_MAIN(AgentGpuTest)
#include "agent_gpu_test.moc"

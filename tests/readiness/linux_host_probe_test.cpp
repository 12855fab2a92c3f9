// How a Linux host's answers are read: the engine's description and refusals, the NVIDIA
// driver's query, and where the engine may find the GPU.
#include "readiness/linux_host_probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fake_programs.h"

namespace kestrova::readiness::linux_host {
namespace {

// Client stderr when the socket refuses this user; read_engine_answer gives it back without the
// final newline as the detail.
const std::string permission_refusal =
    "permission denied while trying to connect to the Docker daemon socket at "
    "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": dial unix "
    "/var/run/docker.sock: connect: permission denied\n";
const std::string no_engine =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?\n";

// Wraps engine info in a running answer so find_gpu_runtime can be tested without running the
// client.
EngineAnswer running_engine(nlohmann::json info) {
    EngineAnswer engine;
    engine.state = EngineState::running;
    engine.info = std::move(info);
    return engine;
}

// Spec file reader that finds nothing, leaving the decision to the engine's info alone.
std::vector<std::pair<std::string, std::string>> no_spec_files(const std::string&) {
    return {};
}

TEST(EngineAnswer, ClassifiesWhatTheClientSaid) {
    struct Case {
        const char* what;
        process::RunResult result;
        EngineState state;
        std::string detail;
    };
    // When the client fails, stderr decides: permission denied means no_access, the no-engine text
    // not_running, and no text at all a fixed message. ServerErrors count even with exit 0. On
    // success the detail is ServerVersion, or empty when it is null or the output is not JSON.
    const Case cases[] = {
        {"engine answers",
         {0, R"({"ServerVersion":"20.10.24","Runtimes":{"runc":{}}})", ""},
         EngineState::running,
         "20.10.24"},
        {"socket refuses this user",
         {1, "{}", permission_refusal},
         EngineState::no_access,
         "permission denied while trying to connect to the Docker daemon socket at "
         "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.50/info\": "
         "dial unix /var/run/docker.sock: connect: permission denied"},
        {"no engine",
         {1, "{}", no_engine},
         EngineState::not_running,
         "Cannot connect to the "
         "Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?"},
        {"silent failure",
         {1, "", ""},
         EngineState::not_running,
         "the Docker client found no engine"},
        // Clients that end with 0 although the engine part failed.
        {"server error with exit code 0",
         {0, R"({"ServerErrors":["Got permission denied while trying to connect"]})", ""},
         EngineState::no_access,
         "Got permission denied while trying to connect"},
        {"answer that is not JSON", {0, "Client: Docker Engine\n", ""}, EngineState::running, ""},
        // Fields of an unexpected kind are read as absent, not as a failed check.
        {"odd fields",
         {0, R"({"ServerVersion":null,"Runtimes":[],"DiscoveredDevices":[{"ID":1}]})", ""},
         EngineState::running,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EngineAnswer answer = read_engine_answer(c.result);
        EXPECT_EQ(answer.state, c.state);
        EXPECT_EQ(answer.detail, c.detail);
        // Only a running answer carries an object, even when its output was not JSON.
        EXPECT_EQ(answer.info.is_object(), c.state == EngineState::running);
    }
}

TEST(EngineAnswer, MissingClientIsNotInstalledAndOtherFailuresAreNotRunning) {
    using Kind = process::ProcessError::Kind;
    // A client that cannot be started at all is not_installed; a timeout keeps the process error's
    // text as the detail.
    EXPECT_EQ(read_engine_failure({Kind::not_found, "docker: not found"}).state,
              EngineState::not_installed);
    const EngineAnswer hung = read_engine_failure({Kind::timed_out, "docker info: 10 s passed"});
    EXPECT_EQ(hung.state, EngineState::not_running);
    EXPECT_EQ(hung.detail, "docker info: 10 s passed");
}

TEST(DriverAnswer, ListsEachGpuOrSaysWhyTheDriverDidNotAnswer) {
    // Each output line is one GPU and the lines are joined with "; " for the detail; output
    // holding only a blank line means no driver.
    const DriverAnswer two =
        read_driver_answer({0, "NVIDIA GeForce RTX 4090, 550.54.14\nNVIDIA A2, 550.54.14\n", ""});
    EXPECT_TRUE(two.available);
    EXPECT_EQ(two.detail, "NVIDIA GeForce RTX 4090, 550.54.14; NVIDIA A2, 550.54.14");

    EXPECT_FALSE(read_driver_answer({0, "\n", ""}).available);

    // Without its kernel module nvidia-smi explains itself on standard output.
    const DriverAnswer no_module = read_driver_answer(
        {9,
         "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n"
         "Make sure that the latest NVIDIA driver is installed and running.\n",
         ""});
    EXPECT_FALSE(no_module.available);
    // Only the first line of the explanation is kept; with no output at all, the exit code is
    // named instead.
    EXPECT_EQ(no_module.detail,
              "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.");
    EXPECT_EQ(read_driver_answer({9, "", ""}).detail, "nvidia-smi ended with exit code 9");
    EXPECT_EQ(read_driver_failure({process::ProcessError::Kind::not_found, "x"}).detail,
              "nvidia-smi is not installed");
}

TEST(GpuRuntime, NvidiaRuntimeOrListedCdiDevice) {
    const auto with_runtime = find_gpu_runtime(
        running_engine({{"Runtimes", {{"runc", {}}, {"nvidia", {}}}}}), no_spec_files);
    EXPECT_EQ(with_runtime.state, GpuRuntimeState::available);
    EXPECT_EQ(with_runtime.detail, "the nvidia runtime");

    // Only CDI devices of the nvidia.com/gpu kind count; the fpga device is left out and the rest
    // are listed in order, comma-separated.
    const auto listed =
        find_gpu_runtime(running_engine({{"Runtimes", {{"runc", {}}}},
                                         {"DiscoveredDevices",
                                          {{{"Source", "cdi"}, {"ID", "vendor.example/fpga=0"}},
                                           {{"Source", "cdi"}, {"ID", "nvidia.com/gpu=0"}},
                                           {{"Source", "cdi"}, {"ID", "nvidia.com/gpu=all"}}}}}),
                         no_spec_files);
    EXPECT_EQ(listed.state, GpuRuntimeState::available);
    EXPECT_EQ(listed.detail, "CDI devices (nvidia.com/gpu=0, nvidia.com/gpu=all)");

    // With runc alone and no spec files the runtime is missing.
    EXPECT_EQ(find_gpu_runtime(running_engine({{"Runtimes", {{"runc", {}}}}}), no_spec_files).state,
              GpuRuntimeState::missing);
    // A refusing engine tells nothing of its runtimes.
    EXPECT_EQ(
        find_gpu_runtime(read_engine_answer({1, "", permission_refusal}), no_spec_files).state,
        GpuRuntimeState::unknown);
}

TEST(GpuRuntime, CdiSpecFilesInTheEnginesDirectories) {
    testing::TemporaryDirectory etc_cdi;
    // Writes a file of the given name and content into the temporary CDI folder.
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(etc_cdi.path() + "/" + name) << content;
    };
    write("vendor.yaml", "cdiVersion: 0.5.0\nkind: vendor.example/fpga\n");
    write("notes.txt", "kind: nvidia.com/gpu\n");  // not a CDI device file: wrong extension
    // The engine lists two spec folders, one of which does not exist; the reader must pass over
    // it.
    const nlohmann::json info = {{"CDISpecDirs", {etc_cdi.path(), etc_cdi.path() + "/absent"}}};

    // So far only a .yaml file of another vendor's kind exists, so nothing is found.
    EXPECT_EQ(find_gpu_runtime(running_engine(info), read_spec_files).state,
              GpuRuntimeState::missing);

    write("nvidia.yaml", "cdiVersion: 0.5.0\nkind: nvidia.com/gpu\ndevices:\n- name: all\n");
    const auto found = find_gpu_runtime(running_engine(info), read_spec_files);
    EXPECT_EQ(found.state, GpuRuntimeState::available);
    // A spec file found on disk is named by its full path in the detail.
    EXPECT_EQ(found.detail, "CDI devices (" + etc_cdi.path() + "/nvidia.yaml)");
}

}  // namespace
}  // namespace kestrova::readiness::linux_host

/*
 * Tests GPU detection by making scripted fake programs the whole search path, so nvidia-smi,
 * powershell (the CIM query) and wmic either answer with canned output or are absent. detect_with
 * installs the fakes for one case, records every command started through the process start
 * observer, and runs detect_gpu_info. The case table traces how each probe's output is parsed and
 * when the chain falls through to the next probe. Further tests check the order of probes, how
 * run_cmd handles trimming, exit codes, undecodable bytes and its time limit, and how
 * detect_system_info matches the platform helpers.
 */
#include "host/gpu_detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/process_runner.h"
#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using testing::FakePrograms;
using Answer = FakePrograms::Answer;

// The exact commands the order test expects, compared element by element.
const process::Command nvidia_query = {"nvidia-smi", "--query-gpu=name,memory.total,driver_version",
                                       "--format=csv,noheader"};
const process::Command cim_query = {
    "powershell", "-NoProfile", "-Command",
    "Get-CimInstance Win32_VideoController | Select-Object -First 1 Name,AdapterRAM,DriverVersion "
    "| ConvertTo-Json -Compress"};
const process::Command wmic_listing = {
    "wmic", "path", "win32_VideoController", "get", "Name,AdapterRAM,DriverVersion", "/value"};

// What one probe program does on this machine; unset means it is not installed.
using Probe = std::optional<Answer>;

// Answer fields are exit code, standard output, standard error and a delay in seconds, as the
// hanging probe below uses 30.
Answer prints(std::string output) {
    return Answer{0, std::move(output), "", 0};
}
// A nonzero exit code with text on standard error; the optional output lets a case check that
// output from a failed run is ignored.
Answer fails(int exit_code, std::string output = "") {
    return Answer{exit_code, std::move(output), "something went wrong", 0};
}

// Records every command the detection starts.
class StartedCommands {
  public:
    // The observer is installed here and cleared in the destructor, so only commands started while
    // this object lives are recorded; the mutex lets commands() copy the list while the observer
    // may still append.
    StartedCommands() {
        process::set_start_observer([this](const process::Command& command) {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
        });
    }
    ~StartedCommands() { process::set_start_observer({}); }
    std::vector<process::Command> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<process::Command> commands_;
};

struct ProbeCase {
    const char* title;
    Probe nvidia;
    Probe cim;
    Probe wmic;
    GpuDescription expected;
};

// The probe programs alone make up the search path, so nothing of the real machine answers.
GpuDescription detect_with(const ProbeCase& probes,
                           std::vector<process::Command>* started = nullptr) {
    // Replace mode leaves only these fakes on the search path, so a probe not added here counts as
    // not installed.
    FakePrograms fakes(FakePrograms::PathMode::replace);
    if (probes.nvidia) {
        fakes.add_scripted("nvidia-smi", {}, *probes.nvidia);
    }
    if (probes.cim) {
        fakes.add_scripted("powershell", {}, *probes.cim);
    }
    if (probes.wmic) {
        fakes.add_scripted("wmic", {}, *probes.wmic);
    }
    StartedCommands observer;
    GpuDescription gpu = detect_gpu_info();
    if (started != nullptr) {
        *started = observer.commands();
    }
    return gpu;
}

const Answer cim_radeon = prints(
    R"({"Name":"AMD Radeon RX 6600","AdapterRAM":4293918720,"DriverVersion":"31.0.21921.1000"})");
// Expected from cim_radeon: 4293918720 bytes divided by 1073741824 is about 3.999, which rounds
// down to 3 GB; cuda_cores is 0 in every expected description.
const GpuDescription radeon{"AMD Radeon RX 6600", 3, 0, "31.0.21921.1000"};

// As wmic prints it: blank lines around each adapter, "\r\r\n" line ends.
std::string wmic_output(const std::vector<std::string>& lines) {
    // Two blank lines first and one at the end, each ending in "\r\r\n", so the parser must skip
    // blank lines around the key lines.
    std::string text = "\r\r\n\r\r\n";
    for (const auto& line : lines) {
        text += line + "\r\r\n";
    }
    return text + "\r\r\n";
}

// Two adapters in one listing: later keys overwrite earlier ones, so the result is the GTX 1650,
// with 4293918720 bytes giving 3 GB.
const Answer wmic_two_adapters = prints(wmic_output(
    {"AdapterRAM=1073741824", "DriverVersion=27.20.100.8681", "Name=Intel(R) UHD Graphics 630", "",
     "", "AdapterRAM=4293918720", "DriverVersion=31.0.15.3623", "Name=NVIDIA GeForce GTX 1650"}));

// Worked figures: 8188 MiB / 1024 is 7.99 and gives 7, 24576 MiB gives 24, 1023 and 0 MiB give the
// minimum of 1, and text without a MiB figure gives 0. CIM "17179869184" gives 16, and wmic's
// 1073741823 is one byte short of 1 GB and gives 0. An empty name or null driver falls back to
// "Unknown GPU" and "Unknown", and wmic only matches the exact keys "Name=", "AdapterRAM=" and
// "DriverVersion=" at line start, trimming only the value.
const ProbeCase probe_cases[] = {
    {"nvidia first line wins; 8188 MiB rounds down to 7",
     prints(
         "NVIDIA GeForce RTX 3070, 8188 MiB, 546.33\nNVIDIA GeForce GTX 1080, 8192 MiB, 546.33\n"),
     cim_radeon,
     std::nullopt,
     {"NVIDIA GeForce RTX 3070", 7, 0, "546.33"}},
    {"nvidia below one GB still reports 1",
     prints("Quadro P400, 1023 MiB, 531.18"),
     cim_radeon,
     std::nullopt,
     {"Quadro P400", 1, 0, "531.18"}},
    {"nvidia 0 MiB reports 1",
     prints("Odd Card, 0 MiB, 1.0"),
     cim_radeon,
     std::nullopt,
     {"Odd Card", 1, 0, "1.0"}},
    {"nvidia MiB in any case and without a blank",
     prints("Card, total 24576mib, 550.54.14"),
     cim_radeon,
     std::nullopt,
     {"Card", 24, 0, "550.54.14"}},
    {"nvidia memory without a MiB figure gives 0",
     prints("Card, [N/A], 550.54"),
     cim_radeon,
     std::nullopt,
     {"Card", 0, 0, "550.54"}},
    {"nvidia empty name stays empty; extra pieces ignored",
     prints(" , 4096 MiB , 1.2 , extra"),
     cim_radeon,
     std::nullopt,
     {"", 4, 0, "1.2"}},
    {"nvidia with two pieces falls through to CIM", prints("NVIDIA GeForce RTX 3070, 8188 MiB"),
     cim_radeon, std::nullopt, radeon},
    {"nvidia failing falls through to CIM", fails(9, "NVIDIA-SMI has failed"), cim_radeon,
     std::nullopt, radeon},
    {"nvidia missing goes straight to CIM", std::nullopt, cim_radeon, std::nullopt, radeon},
    {"CIM memory as text",
     std::nullopt,
     prints(R"({"Name":"Intel Arc A770","AdapterRAM":"17179869184","DriverVersion":"31.0"})"),
     std::nullopt,
     {"Intel Arc A770", 16, 0, "31.0"}},
    {"CIM without memory keeps name and driver",
     std::nullopt,
     prints(R"({"Name":"Microsoft Basic Display Adapter","DriverVersion":"10.0.19041.1"})"),
     wmic_two_adapters,
     {"Microsoft Basic Display Adapter", 0, 0, "10.0.19041.1"}},
    {"CIM null memory, empty name, no driver",
     std::nullopt,
     prints(R"({"Name":"","AdapterRAM":null,"DriverVersion":null})"),
     wmic_two_adapters,
     {"Unknown GPU", 0, 0, "Unknown"}},
    {"CIM array falls through to wmic",
     std::nullopt,
     prints(R"([{"Name":"A","AdapterRAM":1,"DriverVersion":"1"}])"),
     wmic_two_adapters,
     {"NVIDIA GeForce GTX 1650", 3, 0, "31.0.15.3623"}},
    {"CIM not JSON falls through to wmic",
     std::nullopt,
     prints("Get-CimInstance : Access denied"),
     wmic_two_adapters,
     {"NVIDIA GeForce GTX 1650", 3, 0, "31.0.15.3623"}},
    {"CIM memory that is no whole number falls through to wmic",
     std::nullopt,
     prints(R"({"Name":"A","AdapterRAM":"lots","DriverVersion":"1"})"),
     wmic_two_adapters,
     {"NVIDIA GeForce GTX 1650", 3, 0, "31.0.15.3623"}},
    {"wmic empty memory value keeps the earlier figure",
     std::nullopt,
     fails(1),
     prints(wmic_output({"AdapterRAM=2147483648", "Name=First", "AdapterRAM=", "Name=Second"})),
     {"Second", 2, 0, "Unknown"}},
    {"wmic keys are case-sensitive and not trimmed",
     std::nullopt,
     fails(1),
     prints(wmic_output({"name=lower", " Name=indented", "Name=  Real Card  ",
                         "AdapterRAM=1073741823", "DRIVERVERSION=9"})),
     {"Real Card", 0, 0, "Unknown"}},
    {"wmic without any key line still ends the chain",
     std::nullopt,
     fails(1),
     prints("No Instance(s) Available."),
     {"Unknown GPU", 0, 0, "Unknown"}},
    {"every probe failing gives the defaults",
     fails(1),
     fails(1),
     fails(1),
     {"Unknown GPU", 0, 0, "Unknown"}},
    {"no probe program at all gives the defaults",
     std::nullopt,
     std::nullopt,
     std::nullopt,
     {"Unknown GPU", 0, 0, "Unknown"}},
};

TEST(DetectGpuInfo, ProbeOutputs) {
    for (const auto& probe_case : probe_cases) {
        SCOPED_TRACE(probe_case.title);
        const GpuDescription gpu = detect_with(probe_case);
        EXPECT_EQ(gpu.name, probe_case.expected.name);
        EXPECT_EQ(gpu.vram_gb, probe_case.expected.vram_gb);
        // Every probe leaves cuda_cores at 0, so it is checked against 0 instead of the expected
        // field.
        EXPECT_EQ(gpu.cuda_cores, 0);
        EXPECT_EQ(gpu.driver_version, probe_case.expected.driver_version);
    }
}

TEST(DetectGpuInfo, RunsTheProbesInOrderAndStopsAtTheFirstAnswer) {
    std::vector<process::Command> started;
    // All three probes fail, so all three commands start, in this order.
    detect_with({"all fail", fails(1), fails(1), fails(1), {}}, &started);
    EXPECT_EQ(started, (std::vector<process::Command>{nvidia_query, cim_query, wmic_listing}));

    // nvidia-smi is absent and the list holds only the CIM query: the absent program shows no
    // started command, and wmic is never reached once CIM answers.
    detect_with({"CIM answers", std::nullopt, cim_radeon, fails(1), {}}, &started);
    EXPECT_EQ(started, (std::vector<process::Command>{cim_query}));
}

// run_cmd returns standard output with surrounding blanks and line ends trimmed, ignores standard
// error, and gives "" for a nonzero exit even when there was output.
TEST(RunCmd, GivesTrimmedOutputOnlyForExitCodeZero) {
    FakePrograms fakes(FakePrograms::PathMode::replace);
    fakes.add_scripted("ok", {},
                       Answer{0, "  \n RTX 4090, 24564 MiB \r\n\n", "warning on stderr", 0});
    fakes.add_scripted("refuses", {}, fails(2, "partial output"));
    fakes.add_scripted("garbled", {}, prints(std::string("caf\xe9\xff name")));
    fakes.add_unstartable("broken");

    EXPECT_EQ(run_cmd({"ok"}), "RTX 4090, 24564 MiB");
    EXPECT_EQ(run_cmd({"refuses"}), "");
    // Not UTF-8, so undecodable on Linux; in Windows' ANSI page 1252 every byte is a character.
    EXPECT_EQ(run_cmd({"garbled"}), platform::is_windows ? "caf\xc3\xa9\xc3\xbf name" : "");
    // A program that cannot be started and one that is not on the path both give "" instead of an
    // error.
    EXPECT_EQ(run_cmd({"broken"}), "");
    EXPECT_EQ(run_cmd({"not-installed"}), "");
}

TEST(RunCmd, EndsAHangingProbeAtItsTimeLimit) {
    FakePrograms fakes(FakePrograms::PathMode::replace);
    // The fake would answer only after 30 seconds, while run_cmd is given a limit of 1.
    fakes.add_scripted("hangs", {}, Answer{0, "too late", "", 30});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_cmd({"hangs"}, 1), "");
    // 15 seconds leaves room for ending the process while still proving run_cmd did not wait the
    // full 30.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(DetectSystemInfo, DescribesThisMachineOnOneLine) {
    const SystemDescription system = detect_system_info();
    ASSERT_TRUE(platform::host_name().has_value());
    EXPECT_EQ(system.hostname, *platform::host_name());
    EXPECT_EQ(system.os, platform::operating_system_description().value_or(""));
    EXPECT_FALSE(system.os.empty());
    // The operating system text must fit the single "System:" line of the GPU panel.
    EXPECT_EQ(system.os.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kestrova

// Reading the GPU's figures for metrics reports, against stand-in nvidia-smi programs.
#include "host/gpu_telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using ::testing::ElementsAre;
using testing::FakePrograms;
using ::testing::HasSubstr;

// The exact argument line every call must carry; it is compared with the fake's call log.
constexpr const char* query_arguments =
    "--query-gpu=utilization.gpu,utilization.memory,temperature.gpu "
    "--format=csv,noheader,nounits";

// Puts the figures in the column order of the query, so each case can give them as one list.
std::vector<int> as_list(const host::GpuFigures& figures) {
    return {figures.gpu_utilization, figures.memory_utilization, figures.temperature};
}

// Each field is judged on its own. A field that is not a plain integer from 0 to 100 takes its
// fixed value: gpu 50, memory 30, temperature 60.
TEST(GpuFigures, EachUnreadableFigureAloneFallsBackToItsFixedValue) {
    struct Case {
        const char* answer;
        std::vector<int> figures;
    };
    // In "[N/A], 12, 67" only the first field falls back, giving 50, 12, 67. "7 %", "8.5", "-3",
    // "101" and a number too big for an int all count as unreadable. A missing third field gives
    // 60. Empty or wordy output gives all three fixed values.
    const Case cases[] = {
        {"45, 12, 67\n", {45, 12, 67}},
        {"0, 0, 0", {0, 0, 0}},
        {"100,100,91", {100, 100, 91}},
        {"[N/A], 12, 67", {50, 12, 67}},
        {"45, [Not Supported], 67", {45, 30, 67}},
        {"45, 12, [N/A]", {45, 12, 60}},
        {"[Not Supported], [Not Supported], [Not Supported]", {50, 30, 60}},
        {"7 %, 8.5, -3", {50, 30, 60}},
        {"101, 12, 67", {50, 12, 67}},
        {"99999999999, 12, 67", {50, 12, 67}},
        {"45, 12", {45, 12, 60}},
        {"No devices were found", {50, 30, 60}},
        {"", {50, 30, 60}},
        // Several GPUs: the first line is the GPU that detection and registration describe.
        {"3, 4, 35\n90, 91, 92\n", {3, 4, 35}},
        {"  5 , 6 , 70 \n", {5, 6, 70}},
    };
    for (const auto& [answer, figures] : cases) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(as_list(host::parse_gpu_figures(answer)), figures);
    }
}

TEST(GpuTelemetry, ReadsFreshFiguresOnEveryCall) {
    FakePrograms fakes;
    // A reading per call, from a counter kept beside the call log; Windows line endings.
    fakes.add("nvidia-smi",
              "n=$(cat \"$CALLS.n\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$CALLS.n\"\n"
              "printf '%s, %s, %s\\r\\n1, 1, 1\\r\\n' $((n * 20)) \"$([ $n = 2 ] && echo '[N/A]' "
              "|| echo $n)\" $((50 + n))");
    std::vector<std::string> reasons;
    host::GpuTelemetry telemetry([&](const std::string& reason) { reasons.push_back(reason); });

    // Call n prints n*20, then n except on call 2, which prints [N/A], then 50+n. That gives
    // 20,1,51 for the first call, 40,30,52 for the second and 60,3,53 for the third. The second
    // output line "1, 1, 1" is ignored.
    EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{20, 1, 51}));
    EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{40, 30, 52}));
    EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{60, 3, 53}));
    // An unreadable single field is no failure, so no reason is reported.
    EXPECT_TRUE(reasons.empty());
    EXPECT_THAT(fakes.calls("nvidia-smi"),
                ElementsAre(query_arguments, query_arguments, query_arguments));
}

TEST(GpuTelemetry, WithoutAReadingSendsTheFixedFiguresAndSaysWhyOnce) {
    struct Case {
        const char* name;
        std::optional<FakePrograms::Answer> nvidia_smi;  // none: not on the search path
        std::string reason;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "No such file or directory: 'nvidia-smi'"},
        {"failing",
         FakePrograms::Answer{9,
                              "NVIDIA-SMI has failed because it couldn't communicate with the "
                              "NVIDIA driver.\nMake sure that the latest driver is installed.\n",
                              "", 0},
         "nvidia-smi exited with code 9: NVIDIA-SMI has failed because it couldn't communicate "
         "with the NVIDIA driver."},
        {"failing without a word", FakePrograms::Answer{4, "", "", 0},
         "nvidia-smi exited with code 4"},
        {"answering nothing", FakePrograms::Answer{0, "\n", "", 0}, "nvidia-smi gave no reading"},
    };
    for (const auto& [name, nvidia_smi, reason] : cases) {
        SCOPED_TRACE(name);
        // The replace path mode keeps the "missing" case from finding any nvidia-smi outside the
        // fake folder.
        FakePrograms fakes(FakePrograms::PathMode::replace);
        if (nvidia_smi) {
            fakes.add_scripted("nvidia-smi", {}, *nvidia_smi);
        }
        std::vector<std::string> reasons;
        host::GpuTelemetry telemetry([&](const std::string& text) { reasons.push_back(text); });
        // Three reads each return the fixed figures, while the reason is reported only once.
        for (int report = 0; report < 3; ++report) {
            EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{50, 30, 60}));
        }
        // For a failing program only the first line of its output follows the exit code in the
        // reason.
        EXPECT_THAT(reasons, ElementsAre(reason));
    }
}

TEST(GpuTelemetry, AReadingAfterAFailureIsUsedAndTheFailureIsNotRepeated) {
    FakePrograms fakes;
    // Fails on the first call only, as a driver that is still loading would.
    fakes.add("nvidia-smi",
              "if [ ! -e \"$CALLS.seen\" ]; then : > \"$CALLS.seen\"; echo 'driver busy'; exit 3; "
              "fi\n"
              "[ -e \"$CALLS.again\" ] && exit 3; : > \"$CALLS.again\"; echo '77, 66, 55'");
    std::vector<std::string> reasons;
    host::GpuTelemetry telemetry([&](const std::string& text) { reasons.push_back(text); });
    // The first call fails with "driver busy", the second reads 77, 66, 55, and the third fails
    // again with exit 3. That second failure adds no new reason, so exactly one reason is kept.
    EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{50, 30, 60}));
    EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{77, 66, 55}));
    EXPECT_EQ(as_list(telemetry.read()), (std::vector<int>{50, 30, 60}));
    EXPECT_THAT(reasons, ElementsAre(HasSubstr("driver busy")));
}

}  // namespace
}  // namespace kestrova

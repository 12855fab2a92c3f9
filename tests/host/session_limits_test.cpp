// The owner's session settings: defaults from the machine, validation, storage, and the docker
// arguments they and the GPU choice produce.
#include "host/session_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>
#include <algorithm>

#include "host/docker_commands.h"
#include "host/gpu_selection.h"
#include "host/ipv4_text.h"
#include "host/session_confinement.h"
#include "host/session_disk.h"
#include "tests/support/fake_programs.h"

namespace kestrova {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each case is a machine (memory MiB, CPUs) and the memory, CPUs and /dev/shm size default_limits
// must give it. Traced: 65536 MiB keeps 16384 and offers 49152; for 8192 a quarter is exactly the
// 2048 minimum, leaving 6144; 3072 keeps 2048 and offers 1024, whose half caps shm at 512; 2048
// would keep everything, so half, 1024, is offered. CPUs are the count less one, but never below
// 1.
TEST(SessionLimits, DefaultsLeaveTheOwnerMemoryAndACpu) {
    struct Case {
        host::MachineResources machine;
        long long memory_mib;
        int cpus;
        long long shm_mib;
    };
    const Case cases[] = {
        {{65536, 16}, 49152, 15, 2048},  // a quarter stays with the owner
        {{8192, 4}, 6144, 3, 2048},      // at least 2 GiB stay
        {{3072, 2}, 1024, 1, 512},       // /dev/shm at most half the memory
        {{2048, 1}, 1024, 1, 512},       // too small for the reserve: half; never 0 CPUs
    };
    for (const auto& c : cases) {
        const auto limits = host::default_limits(c.machine);
        SCOPED_TRACE(c.machine.memory_mib);
        EXPECT_EQ(limits.memory_mib, c.memory_mib);
        EXPECT_EQ(limits.cpus, c.cpus);
        EXPECT_EQ(limits.shm_mib, c.shm_mib);
        // Defaults must pass the same validation the owner's edits face, so a fresh machine never
        // starts with settings it would refuse.
        EXPECT_THAT(host::validation_errors(limits, c.machine), IsEmpty());
    }
}

// Starts from the valid defaults of a 16384 MiB, 8-CPU machine and changes one field per case; a
// case expects either no error or exactly one message, matched as a substring, so some cases pin
// only the leading words.
TEST(SessionLimits, ValidationNamesEveryValueTheMachineCannotGive) {
    const host::MachineResources machine{16384, 8};
    const auto valid = host::default_limits(machine);
    struct Case {
        const char* name;
        void (*change)(host::SessionLimits&);
        std::string message;  // empty: valid
    };
    // The memory cases bracket the limit: 15872 MiB, 512 below the total, passes while the full
    // 16384 is refused. A GPU may be one index or one UUID, but "0,1" and "all" are refused; the
    // resolver must be a plain non-loopback IPv4 address with nothing after it.
    const Case cases[] = {
        {"defaults", [](host::SessionLimits&) {}, ""},
        {"all the memory", [](host::SessionLimits& l) { l.memory_mib = 16384; },
         "Memory: 16384 MiB is more than this machine can give; it has 16384 MiB"},
        {"all but the reserve", [](host::SessionLimits& l) { l.memory_mib = 15872; }, ""},
        {"tiny memory",
         [](host::SessionLimits& l) {
             l.memory_mib = 100;
             // Shared memory is lowered as well: the default 2048 MiB would exceed 100 MiB of
             // memory and add a second error, failing the one-message check.
             l.shm_mib = 16;
         },
         "Memory: at least"},
        {"too many CPUs", [](host::SessionLimits& l) { l.cpus = 9; },
         "CPUs: 9 is not possible; this machine has 8"},
        {"every CPU", [](host::SessionLimits& l) { l.cpus = 8; }, ""},
        {"no CPU", [](host::SessionLimits& l) { l.cpus = 0; }, "CPUs: 0"},
        {"unlimited processes", [](host::SessionLimits& l) { l.pids = -1; }, "Processes"},
        {"shm beyond memory",
         [](host::SessionLimits& l) {
             // 1024 MiB of memory alone is valid, so the 2048 MiB of shared memory above it is the
             // only fault.
             l.memory_mib = 1024;
             l.shm_mib = 2048;
         },
         "Shared memory"},
        {"no log", [](host::SessionLimits& l) { l.log_max_size_mib = 0; }, "Log size"},
        {"many log files", [](host::SessionLimits& l) { l.log_max_files = 50; }, "Log files"},
        {"no disk", [](host::SessionLimits& l) { l.disk_gib = 0; }, "Disk"},
        {"GPU index", [](host::SessionLimits& l) { l.gpu_device = "1"; }, ""},
        {"GPU UUID", [](host::SessionLimits& l) { l.gpu_device = "GPU-0a1b-2c3d"; }, ""},
        {"two GPUs", [](host::SessionLimits& l) { l.gpu_device = "0,1"; }, "GPU: \"0,1\""},
        {"all GPUs", [](host::SessionLimits& l) { l.gpu_device = "all"; }, "GPU: \"all\""},
        {"resolver", [](host::SessionLimits& l) { l.dns_resolver = "192.168.1.1"; }, ""},
        {"loopback resolver", [](host::SessionLimits& l) { l.dns_resolver = "127.0.0.53"; },
         "DNS resolver"},
        {"resolver name", [](host::SessionLimits& l) { l.dns_resolver = "dns.example"; },
         "DNS resolver"},
        {"resolver with an option", [](host::SessionLimits& l) { l.dns_resolver = "1.1.1.1 -x"; },
         "DNS resolver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto limits = valid;
        c.change(limits);
        const auto errors = host::validation_errors(limits, machine);
        if (c.message.empty()) {
            EXPECT_THAT(errors, IsEmpty());
        } else {
            // ASSERT stops the case before front() could read an empty vector, and a single error
            // shows each change trips only its own rule.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors.front(), HasSubstr(c.message));
        }
    }
}

// Each QSettings lives in its own scope so it writes its changes to the INI file when destroyed,
// and the last one reads them back from disk.
TEST(SessionLimits, SettingsKeepWhatWasSavedAndFillTheRestFromTheDefaults) {
    testing::TemporaryDirectory directory;
    const QString file = QString::fromStdString(directory.path() + "/agent.ini");
    const auto defaults = host::default_limits({32768, 8});
    {
        QSettings settings(file, QSettings::IniFormat);
        const auto loaded = host::load_limits(settings, defaults);
        EXPECT_EQ(loaded.memory_mib, defaults.memory_mib);
        EXPECT_TRUE(loaded.network_isolation);
    }
    auto chosen = defaults;
    chosen.memory_mib = 4096;
    chosen.cpus = 2;
    chosen.pids = 500;
    chosen.gpu_device = "GPU-abc";
    chosen.network_isolation = false;
    chosen.dns_resolver = "9.9.9.9";
    {
        QSettings settings(file, QSettings::IniFormat);
        host::save_limits(settings, chosen);
        settings.setValue("session_limits/shm_mib", "lots");  // not a number: the default
    }
    QSettings settings(file, QSettings::IniFormat);
    const auto loaded = host::load_limits(settings, defaults);
    EXPECT_EQ(loaded.memory_mib, 4096);
    EXPECT_EQ(loaded.cpus, 2);
    EXPECT_EQ(loaded.pids, 500);
    // Only the corrupted key falls back; the other saved keys of the same group still load.
    EXPECT_EQ(loaded.shm_mib, defaults.shm_mib);
    EXPECT_EQ(loaded.gpu_device, "GPU-abc");
    EXPECT_FALSE(loaded.network_isolation);
    EXPECT_EQ(loaded.dns_resolver, "9.9.9.9");
}

// MemTotal is in bytes: 34359738368 / 1048576 = 32768 MiB, while NCPU is taken as is and the
// unrelated Driver field is ignored. Without MemTotal, or with text that is not JSON, no machine
// is returned.
TEST(SessionLimits, EngineDescriptionGivesTheMachine) {
    const auto machine =
        host::parse_engine_resources(R"({"NCPU": 12, "MemTotal": 34359738368, "Driver": "x"})");
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->cpu_count, 12);
    EXPECT_EQ(machine->memory_mib, 32768);
    EXPECT_FALSE(host::parse_engine_resources(R"({"NCPU": 12})"));
    EXPECT_FALSE(host::parse_engine_resources("not json"));
}

TEST(SessionLimits, DockerRunCarriesLimitsCapabilitiesAndOneGpu) {
    // Defaults for 16384 MiB and 8 CPUs: 12288 MiB of memory (a quarter, 4096, is kept), 7 CPUs
    // and 2048 MiB of shared memory, which the expected arguments below spell out.
    auto limits = host::default_limits({16384, 8});
    const auto options = host::confined_options(limits, {"device=GPU-1111", {}});
    const auto command =
        docker::run_session_container(20001, "sess-x", "img", true, "session-1", options);
    EXPECT_EQ(command.back(), "img");  // every option before the image
    // --memory-swap equal to --memory leaves the container no swap beyond its memory; every
    // capability is dropped and only SETUID and SYS_CHROOT are added back.
    for (const char* argument :
         {"--memory=12288m", "--memory-swap=12288m", "--cpus=7", "--pids-limit=4096",
          "--shm-size=2048m", "--log-opt=max-size=10m", "--log-opt=max-file=3", "--cap-drop=ALL",
          "--cap-add=SETUID", "--cap-add=SYS_CHROOT"}) {
        EXPECT_THAT(command, Contains(std::string(argument)));
    }
    EXPECT_THAT(command, Not(Contains(std::string("--cap-add=NET_RAW"))));
    EXPECT_THAT(command, Not(Contains(std::string("all"))));
    // --gpus is a separate argument with its value next, hence gpus + 1; the ASSERT guards against
    // dereferencing end().
    const auto gpus = std::find(command.begin(), command.end(), "--gpus");
    ASSERT_NE(gpus, command.end());
    EXPECT_EQ(*(gpus + 1), "device=GPU-1111");
}

// The fake nvidia-smi answers the index,uuid query with CRLF line ends, which list_gpus must
// strip, and exits 9 for any other arguments.
TEST(GpuSelection, NamesTheRegisteredGpuOrTheChosenOne) {
    testing::FakePrograms fakes;
    fakes.add_scripted("nvidia-smi",
                       {{"--query-gpu=index,uuid --format=csv,noheader",
                         {0, "0, GPU-aaaa-0001\r\n1, GPU-bbbb-0002\r\n", {}, 0}}},
                       {9, {}, "unexpected", 0});
    const auto listed = host::list_gpus();
    ASSERT_EQ(listed.size(), 2u);
    struct Case {
        std::string chosen;
        std::string gpus;
        bool problem;
    };
    // An empty choice takes the first listed GPU, an index is turned into that GPU's UUID, a UUID
    // is kept, and index 2, which is not listed, gives no value and a problem.
    const Case cases[] = {
        {"", "device=GPU-aaaa-0001", false},  // the first listed, as registered
        {"1", "device=GPU-bbbb-0002", false},
        {"GPU-bbbb-0002", "device=GPU-bbbb-0002", false},
        {"2", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        const auto choice = host::choose_gpu(listed, c.chosen);
        EXPECT_EQ(choice.gpus_value, c.gpus);
        EXPECT_EQ(choice.problem.empty(), !c.problem);
    }
    EXPECT_EQ(host::choose_gpu({}, "").gpus_value, "");  // no GPU: the container starts without
    // Malformed lines such as "bad line" are skipped instead of failing the whole list; two of the
    // four lines survive.
    EXPECT_THAT(host::parse_gpu_list("0, GPU-1\nbad line\n1, GPU-2,x\n2, GPU-3\n"),
                ::testing::SizeIs(2));
}

// overlay2 can cap the layer only over an xfs backing filesystem, so extfs or an unreported one is
// refused; btrfs and zfs can, while vfs and unreadable info cannot.
TEST(SessionDisk, CapsTheLayerOnlyWhereTheStorageDriverCan) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"Driver":"overlay2","DriverStatus":[["Backing Filesystem","xfs"]]})", true},
        {R"({"Driver":"overlay2","DriverStatus":[["Backing Filesystem","extfs"]]})", false},
        {R"({"Driver":"overlay2"})", false},
        {R"({"Driver":"btrfs","DriverStatus":[]})", true},
        {R"({"Driver":"zfs"})", true},
        {R"({"Driver":"vfs"})", false},
        {"no json", false},
    };
    for (const auto& [info, supported] : cases) {
        EXPECT_EQ(host::storage_quota_supported(info), supported) << info;
    }
    EXPECT_THAT(host::disk_arguments(20), ElementsAre("--storage-opt=size=20G"));
}

TEST(SessionDisk, ReadsLayerSizesAndPicksThoseOverTheLimit) {
    // Lines hold container id, name and bytes separated by tabs; the name's leading slash is
    // dropped, a CRLF end is tolerated and a line whose size is <no value> is skipped, leaving two
    // entries.
    const auto usage = host::parse_layer_usage(
        "aaa\t/sess-one\t1048576\nbbb\t/sess-two\t5000000\r\nccc\t/sess-x\t<no value>\n");
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[1].name, "sess-two");
    EXPECT_EQ(usage[1].bytes, 5000000);
    // Only sizes strictly above the limit count: 5000000 bytes is over 2000000 but not over
    // 5000000.
    const auto over = host::over_limit(usage, 2000000);
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].container_id, "bbb");
    EXPECT_TRUE(host::over_limit(usage, 5000000).empty());  // at the limit is still within
}

TEST(Ipv4Text, AcceptsOnlyPlainAddressesAndNetworks) {
    EXPECT_EQ(host::parse_ipv4("10.1.2.3"), 0x0a010203u);
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "-1.2.3.4", "a.b.c.d"}) {
        EXPECT_FALSE(host::parse_ipv4(bad)) << bad;
    }
    // 172.18 is 0xac12, so the network is 0xac120000 with prefix 16; a prefix above 32 or no
    // prefix at all is refused.
    EXPECT_EQ(host::parse_ipv4_network("172.18.0.0/16"),
              (std::pair<std::uint32_t, int>{0xac120000u, 16}));
    EXPECT_FALSE(host::parse_ipv4_network("172.18.0.0/33"));
    EXPECT_FALSE(host::parse_ipv4_network("172.18.0.0"));
}

}  // namespace
}  // namespace kestrova

/*
 * Reads the engine's memory and CPU count, derives default limits from them, checks an owner's
 * limits against the machine, keeps them in the settings group "session_limits", and turns them
 * into "docker run" options. Typically engine_resources feeds default_limits, whose result is the
 * fallback for load_limits; validation_errors then decides whether resource_arguments may be used.
 * Memory and shared memory are counted in MiB and disk in GiB throughout; bytes are converted only
 * where the engine's total is read.
 */
#include "host/session_limits.h"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "host/docker_commands.h"
#include "host/ipv4_text.h"
#include "host/process_runner.h"

namespace kestrova::host {
namespace {

constexpr long long mib_per_gib = 1024;
constexpr long long bytes_per_mib = 1024 * 1024;
// What the owner's own programs keep at the very least, whatever the settings say.
constexpr long long smallest_owner_reserve_mib = 512;
constexpr long long smallest_memory_mib = 256;
constexpr int smallest_pids = 100;  // sshd, a shell and sudo need a few dozen
constexpr int largest_pids = 1 << 20;
constexpr long long smallest_shm_mib = 16;
constexpr int largest_log_size_mib = 1024;
constexpr int largest_log_files = 20;
constexpr long long largest_disk_gib = 1 << 20;

// An empty text passes and stands for the first GPU listed. An index is one to three digits, such
// as "2" or "15"; a UUID is "GPU-" followed by at least one hexadecimal digit or hyphen.
bool is_gpu_device_text(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    const bool index =
        text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    // A UUID as nvidia-smi prints it; nothing else, since the value becomes part of "device=…",
    // where a comma would name more devices.
    const bool uuid = text.size() > 4 && text.rfind("GPU-", 0) == 0 &&
                      text.find_first_not_of("0123456789abcdefABCDEF-", 4) == std::string::npos;
    return index || uuid;
}

std::string mib_text(long long mib) {
    return std::to_string(mib) + " MiB";
}

// A key that is absent or holds something that does not convert to a number gives the fallback,
// since toLongLong then reports failure through ok.
long long read_number(QSettings& settings, const char* key, long long fallback) {
    bool ok = false;
    const long long value = settings.value(key).toLongLong(&ok);
    return ok ? value : fallback;
}

int read_int(QSettings& settings, const char* key, int fallback) {
    const long long value = read_number(settings, key, fallback);
    // Clamped to [-1, 2^30] before narrowing, so an oversized stored value cannot overflow int;
    // validation_errors rejects every int field below 1, so -1 and other out-of-range values are
    // still refused.
    return static_cast<int>(std::clamp<long long>(value, -1, 1LL << 30));
}

}  // namespace

std::optional<MachineResources> parse_engine_resources(const std::string& info_json) {
    // Parsing without exceptions: malformed text yields a discarded value, which is_object
    // rejects.
    const auto info = nlohmann::json::parse(info_json, nullptr, false);
    if (!info.is_object() || !info.contains("MemTotal") || !info.contains("NCPU") ||
        !info["MemTotal"].is_number_integer() || !info["NCPU"].is_number_integer()) {
        return std::nullopt;
    }
    MachineResources machine;
    // Bytes to MiB, rounded down: 8589934592 bytes gives 8192 MiB. Less than 1 MiB becomes 0 and
    // is refused below.
    machine.memory_mib = info["MemTotal"].get<long long>() / bytes_per_mib;
    machine.cpu_count = info["NCPU"].get<int>();
    if (machine.memory_mib <= 0 || machine.cpu_count <= 0) {
        return std::nullopt;
    }
    return machine;
}

std::optional<MachineResources> engine_resources() {
    process::RunOptions options;
    options.time_limit = docker::engine_probe_time_limit * 3;
    try {
        const auto result = process::run(docker::engine_info_json(docker::session_client), options);
        // A non-zero exit, a time-out or a docker that cannot be started all give unset, the same
        // as an answer that cannot be read.
        if (result.exit_code != 0) {
            return std::nullopt;
        }
        return parse_engine_resources(result.standard_output);
    } catch (const process::ProcessError&) {
        return std::nullopt;
    }
}

SessionLimits default_limits(const MachineResources& machine) {
    SessionLimits limits;
    // Example: on 16384 MiB the reserve is max(2048, 4096) = 4096, leaving 12288. On 2048 MiB the
    // reserve is 2048, leaving 0, which is under 256, so memory becomes max(256, 1024) = 1024.
    const long long reserve = std::max(2 * mib_per_gib, machine.memory_mib / 4);
    limits.memory_mib = machine.memory_mib - reserve >= smallest_memory_mib
                            ? machine.memory_mib - reserve
                            : std::max(smallest_memory_mib, machine.memory_mib / 2);
    // 8 CPUs give 7; a single CPU still gives 1.
    limits.cpus = std::max(1, machine.cpu_count - 1);
    // 12288 MiB of memory gives min(2048, 6144) = 2048; 1024 MiB gives 512.
    limits.shm_mib = std::min(2 * mib_per_gib, limits.memory_mib / 2);
    return limits;
}

std::vector<std::string> validation_errors(const SessionLimits& limits,
                                           const MachineResources& machine) {
    std::vector<std::string> errors;
    // On a machine under 512 MiB this is negative, so every memory value fails one of the two
    // checks below.
    const long long most_memory = machine.memory_mib - smallest_owner_reserve_mib;
    if (limits.memory_mib < smallest_memory_mib) {
        errors.push_back("Memory: at least " + mib_text(smallest_memory_mib) +
                         " are needed for a session.");
    } else if (limits.memory_mib > most_memory) {
        errors.push_back("Memory: " + mib_text(limits.memory_mib) +
                         " is more than this machine can give; it has " +
                         mib_text(machine.memory_mib) + ", and at least " +
                         mib_text(smallest_owner_reserve_mib) + " stay with you.");
    }
    // The CPU count is checked against the engine's NCPU, which on Windows is the engine's virtual
    // machine.
    if (limits.cpus < 1 || limits.cpus > machine.cpu_count) {
        errors.push_back("CPUs: " + std::to_string(limits.cpus) +
                         " is not possible; this machine has " + std::to_string(machine.cpu_count) +
                         " (at least 1).");
    }
    if (limits.pids < smallest_pids || limits.pids > largest_pids) {
        errors.push_back("Processes: the limit must lie between " + std::to_string(smallest_pids) +
                         " and " + std::to_string(largest_pids) + ".");
    }
    // Shared memory is bounded by the session's own memory, not the machine's, so it must be
    // checked after the memory value is read.
    if (limits.shm_mib < smallest_shm_mib || limits.shm_mib > limits.memory_mib) {
        errors.push_back("Shared memory: must lie between " + mib_text(smallest_shm_mib) +
                         " and the session's memory (" + mib_text(limits.memory_mib) + ").");
    }
    if (limits.log_max_size_mib < 1 || limits.log_max_size_mib > largest_log_size_mib) {
        errors.push_back("Log size: must lie between 1 and " + mib_text(largest_log_size_mib) +
                         ".");
    }
    if (limits.log_max_files < 1 || limits.log_max_files > largest_log_files) {
        errors.push_back("Log files: must lie between 1 and " + std::to_string(largest_log_files) +
                         ".");
    }
    if (limits.disk_gib < 1 || limits.disk_gib > largest_disk_gib) {
        errors.push_back("Disk: the limit must be at least 1 GiB.");
    }
    if (!is_gpu_device_text(limits.gpu_device)) {
        errors.push_back("GPU: \"" + limits.gpu_device +
                         "\" is neither a GPU number nor a GPU UUID as nvidia-smi shows them.");
    }
    if (!limits.dns_resolver.empty()) {
        const auto address = parse_ipv4(limits.dns_resolver);
        // An empty resolver skips this check. Otherwise addresses whose top byte is 127 (loopback)
        // or 0 are rejected, along with text that does not parse.
        if (!address || (*address >> 24) == 127 || (*address >> 24) == 0) {
            errors.push_back("DNS resolver: \"" + limits.dns_resolver +
                             "\" is no IPv4 address that containers can reach.");
        }
    }
    return errors;
}

// Each key falls back on its own, so a group holding only some keys keeps the defaults for the
// rest; the flag and the strings take their default only when the key is absent.
SessionLimits load_limits(QSettings& settings, const SessionLimits& defaults) {
    settings.beginGroup("session_limits");
    SessionLimits limits;
    limits.memory_mib = read_number(settings, "memory_mib", defaults.memory_mib);
    limits.cpus = read_int(settings, "cpus", defaults.cpus);
    limits.pids = read_int(settings, "pids", defaults.pids);
    limits.shm_mib = read_number(settings, "shm_mib", defaults.shm_mib);
    limits.log_max_size_mib = read_int(settings, "log_max_size_mib", defaults.log_max_size_mib);
    limits.log_max_files = read_int(settings, "log_max_files", defaults.log_max_files);
    limits.disk_gib = read_number(settings, "disk_gib", defaults.disk_gib);
    limits.gpu_device = settings.value("gpu_device", QString::fromStdString(defaults.gpu_device))
                            .toString()
                            .toStdString();
    limits.network_isolation =
        settings.value("network_isolation", defaults.network_isolation).toBool();
    limits.dns_resolver =
        settings.value("dns_resolver", QString::fromStdString(defaults.dns_resolver))
            .toString()
            .toStdString();
    settings.endGroup();
    return limits;
}

// Writes every field under the same keys that load_limits reads, so a save followed by a load
// returns the same limits.
void save_limits(QSettings& settings, const SessionLimits& limits) {
    settings.beginGroup("session_limits");
    settings.setValue("memory_mib", limits.memory_mib);
    settings.setValue("cpus", limits.cpus);
    settings.setValue("pids", limits.pids);
    settings.setValue("shm_mib", limits.shm_mib);
    settings.setValue("log_max_size_mib", limits.log_max_size_mib);
    settings.setValue("log_max_files", limits.log_max_files);
    settings.setValue("disk_gib", limits.disk_gib);
    settings.setValue("gpu_device", QString::fromStdString(limits.gpu_device));
    settings.setValue("network_isolation", limits.network_isolation);
    settings.setValue("dns_resolver", QString::fromStdString(limits.dns_resolver));
    settings.endGroup();
}

std::vector<std::string> resource_arguments(const SessionLimits& limits) {
    // Memory is given with Docker's "m" suffix: 12288 becomes "--memory=12288m" and
    // "--memory-swap=12288m".
    const std::string memory = std::to_string(limits.memory_mib) + "m";
    return {
        "--memory=" + memory,
        // Equal to the memory: no swap on top, so a hog meets the limit instead of the owner's
        // disk.
        "--memory-swap=" + memory,
        "--cpus=" + std::to_string(limits.cpus),
        "--pids-limit=" + std::to_string(limits.pids),
        "--shm-size=" + std::to_string(limits.shm_mib) + "m",
        // Named, since the engine's default driver may be one without rotation.
        "--log-driver=json-file",
        "--log-opt=max-size=" + std::to_string(limits.log_max_size_mib) + "m",
        "--log-opt=max-file=" + std::to_string(limits.log_max_files),
    };
}

}  // namespace kestrova::host

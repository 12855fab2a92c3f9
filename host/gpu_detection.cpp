/*
 * Works out the GPU's name, memory and driver by trying nvidia-smi, then a PowerShell CIM query,
 * then wmic, and takes the first probe that gives a description. Every probe runs through run_cmd,
 * which turns any failure into empty output, so an empty answer means "try the next". Small local
 * parsers turn the text each tool prints into whole numbers and whole GB. System details come from
 * the platform layer, with fixed fallbacks.
 */
#include "host/gpu_detection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace kestrova {
namespace {

constexpr long long bytes_per_gb = 1073741824;

constexpr std::string_view white_space = " \t\n\r\f\v";

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(white_space);
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        // Empty pieces are kept: "a,,b" gives three pieces, and text without the separator gives
        // one.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// A whole number written as text: optional blanks around, an optional sign, decimal digits.
// Figures beyond the range of long long are held at its limit; no GPU comes near it.
std::optional<long long> whole_number(std::string_view text) {
    const std::string number = trimmed(text);
    std::string_view digits = number;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // "  -12 " gives -12; "-", "1.5" and "12 MiB" give nothing.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long long magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    constexpr auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // "99999999999999999999" is held at the largest long long. Negating that limit stays in range.
    if (error == std::errc::result_out_of_range || magnitude > limit) {
        magnitude = limit;
    }
    const auto value = static_cast<long long>(magnitude);
    return negative ? -value : value;
}

long long whole_gb(long long bytes) {
    // Division rounds toward zero, so 8589934592 bytes gives 8 and 1073741823 gives 0; the max
    // turns negative counts into 0.
    return std::max(0LL, bytes / bytes_per_gb);
}

std::optional<GpuDescription> nvidia_probe() {
    if (!platform::find_executable("nvidia-smi")) {
        return std::nullopt;
    }
    const std::string output = run_cmd(
        {"nvidia-smi", "--query-gpu=name,memory.total,driver_version", "--format=csv,noheader"});
    if (output.empty()) {
        return std::nullopt;
    }
    // Only the first line is read, which is the first GPU nvidia-smi lists.
    const std::string first_line = output.substr(0, output.find('\n'));
    std::vector<std::string> pieces = split(first_line, ',');
    if (pieces.size() < 3) {
        return std::nullopt;
    }
    for (auto& piece : pieces) {
        piece = trimmed(piece);
    }

    GpuDescription gpu;
    gpu.name = pieces[0];
    gpu.driver_version = pieces[2];
    static const std::regex mib_figure(R"(([0-9]+)\s*mib)", std::regex::icase);
    std::smatch match;
    if (std::regex_search(pieces[1], match, mib_figure)) {
        // "8192 MiB" gives 8; "512 MiB" gives 0, which becomes 1 below. When no MiB figure is
        // found, vram_gb stays 0.
        const long long mib = whole_number(match.str(1)).value_or(0);
        // A card that reports any MiB figure has memory; never show it as 0 GB.
        gpu.vram_gb = std::max(1LL, mib / 1024);
    }
    return gpu;
}

// AdapterRAM as a byte count: a JSON number or text holding a whole number; absent, null and
// zero count as 0. Anything else is unusable.
std::optional<long long> adapter_ram_bytes(const nlohmann::json& answer) {
    const auto found = answer.find("AdapterRAM");
    if (found == answer.end() || found->is_null()) {
        return 0;
    }
    // nlohmann's is_number_integer is also true for unsigned values, so those are kept for the
    // next branch, which can hold them at the limit.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        return found->get<long long>();
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<unsigned long long>();
        constexpr auto limit =
            static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        return static_cast<long long>(std::min(value, limit));
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
        constexpr auto limit = static_cast<double>(std::numeric_limits<long long>::max());
        // 4.29e9 becomes 4290000000; NaN and infinity were turned away above.
        return static_cast<long long>(std::clamp(std::trunc(value), -limit, limit));
    }
    // Booleans, arrays and objects fall through to nothing, so cim_probe gives up and wmic is
    // tried.
    if (found->is_string()) {
        return whole_number(found->get<std::string>());
    }
    return std::nullopt;
}

// The value of a text field, or `fallback` when it is absent, null or empty text.
std::string text_field(const nlohmann::json& answer, const char* key, const char* fallback) {
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) {
        return fallback;
    }
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        return text.empty() ? fallback : text;
    }
    // A non-text value is given as its JSON text, e.g. 42 becomes "42".
    return found->dump();
}

std::optional<GpuDescription> cim_probe() {
    const std::string output =
        run_cmd({"powershell", "-NoProfile", "-Command",
                 "Get-CimInstance Win32_VideoController | Select-Object -First 1 "
                 "Name,AdapterRAM,DriverVersion | ConvertTo-Json -Compress"});
    if (output.empty()) {
        return std::nullopt;
    }
    // With exceptions off, text that does not parse becomes a discarded value, which the object
    // test below turns away.
    const auto answer = nlohmann::json::parse(output, nullptr, false);
    if (!answer.is_object()) {
        return std::nullopt;  // not JSON, or several controllers as an array
    }
    const auto bytes = adapter_ram_bytes(answer);
    if (!bytes) {
        return std::nullopt;
    }
    GpuDescription gpu;
    gpu.name = text_field(answer, "Name", "Unknown GPU");
    gpu.driver_version = text_field(answer, "DriverVersion", "Unknown");
    gpu.vram_gb = whole_gb(*bytes);
    return gpu;
}

std::optional<GpuDescription> wmic_probe() {
    const std::string output = run_cmd({"wmic", "path", "win32_VideoController", "get",
                                        "Name,AdapterRAM,DriverVersion", "/value"});
    if (output.empty()) {
        return std::nullopt;
    }
    GpuDescription gpu;
    long long bytes = 0;
    // With several adapters each key appears once per adapter; the last one listed wins.
    for (const auto& line : split(output, '\n')) {
        // Called only on lines that start with a key and '=', so find always succeeds; trimming
        // removes the "\r" of Windows line ends.
        const auto value = [&line] {
            return trimmed(std::string_view(line).substr(line.find('=') + 1));
        };
        if (line.starts_with("Name=")) {
            gpu.name = value();
        } else if (line.starts_with("AdapterRAM=")) {
            // An AdapterRAM line that is not a whole number keeps the figure read before it.
            bytes = whole_number(value()).value_or(bytes);
        } else if (line.starts_with("DriverVersion=")) {
            gpu.driver_version = value();
        }
    }
    // Any non-empty output counts as an answer, even when it matched no key and the defaults
    // remain.
    gpu.vram_gb = whole_gb(bytes);
    return gpu;
}

}  // namespace

std::string run_cmd(const process::Command& command, int time_limit_seconds) {
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(time_limit_seconds);
    options.universal_newlines = true;
    try {
        const auto result = process::run(command, options);
        // Only exit code 0 yields output; any exception, whatever it is, yields empty text.
        return result.exit_code == 0 ? trimmed(result.standard_output) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

GpuDescription detect_gpu_info() {
    // Each probe runs only when the one before gave nothing.
    for (const auto probe : {nvidia_probe, cim_probe, wmic_probe}) {
        if (auto gpu = probe()) {
            return *gpu;
        }
    }
    return {};
}

bool nvidia_gpu_detected() {
    // Runs nvidia-smi again on every call; no earlier result is reused.
    return nvidia_probe().has_value();
}

SystemDescription detect_system_info() {
    auto os = platform::operating_system_description();
    auto hostname = platform::host_name();
    // When either value is missing, both are replaced by the fallbacks.
    if (!os || !hostname) {
        return {platform::platform_identifier(), "Unknown"};
    }
    return {*os, *hostname};
}

}  // namespace kestrova

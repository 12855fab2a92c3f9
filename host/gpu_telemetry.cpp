/*
 * Reads GPU use, memory use and temperature from one nvidia-smi query and falls back to
 * fixed_gpu_figures for anything it cannot read. A failed run, empty output or a process error
 * yields the whole fixed set. A single figure that does not parse replaces only that figure. The
 * first failure is passed to the sink, and no later one is.
 */
#include "host/gpu_telemetry.h"

#include <charconv>
#include <optional>
#include <vector>

namespace kestrova::host {
namespace {

constexpr std::string_view white_space = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

std::vector<std::string_view> comma_separated(std::string_view line) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto comma = line.find(',');
        pieces.push_back(trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        line.remove_prefix(comma + 1);
    }
}

// Digits only: nvidia-smi writes its figures without sign, fraction or unit here.
std::optional<int> whole_number(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars fails on figures too large for int, e.g. "99999999999", and then nothing is
    // returned.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> percentage(std::string_view text) {
    const auto value = whole_number(text);
    // Any figure from 0 to 100 passes; 101 and above give nothing.
    return value && *value <= 100 ? value : std::nullopt;
}

// The line that says why nvidia-smi gave no reading (it writes its own failures to standard
// output), or its exit code alone.
std::string failure_text(const process::RunResult& result) {
    for (const std::string* output : {&result.standard_error, &result.standard_output}) {
        // Trimming before first_line skips leading blank lines; standard error is tried before
        // standard output.
        const auto line = trimmed(first_line(trimmed(*output)));
        if (!line.empty()) {
            return "nvidia-smi exited with code " + std::to_string(result.exit_code) + ": " +
                   std::string(line);
        }
    }
    return "nvidia-smi exited with code " + std::to_string(result.exit_code);
}

}  // namespace

const process::Command& telemetry_query() {
    // Built once, on the first call, and the same command object is returned every time after
    // that.
    static const process::Command query{
        "nvidia-smi", "--query-gpu=utilization.gpu,utilization.memory,temperature.gpu",
        "--format=csv,noheader,nounits"};
    return query;
}

GpuFigures parse_gpu_figures(std::string_view answer) {
    // Only the first line is read, which is the first GPU listed.
    const auto pieces = comma_separated(first_line(trimmed(answer)));
    const auto piece = [&pieces](std::size_t index) {
        return index < pieces.size() ? pieces[index] : std::string_view();
    };
    GpuFigures figures;
    // Each figure falls back on its own: "[N/A], 12, 65" gives the fixed GPU use, then 12 and 65.
    figures.gpu_utilization = percentage(piece(0)).value_or(fixed_gpu_figures.gpu_utilization);
    figures.memory_utilization =
        percentage(piece(1)).value_or(fixed_gpu_figures.memory_utilization);
    figures.temperature = whole_number(piece(2)).value_or(fixed_gpu_figures.temperature);
    return figures;
}

GpuTelemetry::GpuTelemetry(UnavailableSink on_unavailable)
    : on_unavailable_(std::move(on_unavailable)) {}

GpuFigures GpuTelemetry::read() {
    process::RunOptions options;
    options.time_limit = telemetry_time_limit;
    options.universal_newlines = true;
    try {
        const auto result = process::run(telemetry_query(), options);
        // The reason is worked out only for the report; the caller always gets the fixed figures.
        if (result.exit_code != 0) {
            report_unavailable(failure_text(result));
            return fixed_gpu_figures;
        }
        if (trimmed(result.standard_output).empty()) {
            report_unavailable("nvidia-smi gave no reading");
            return fixed_gpu_figures;
        }
        return parse_gpu_figures(result.standard_output);
    } catch (const process::ProcessError& error) {
        report_unavailable(error.what());
        return fixed_gpu_figures;
    }
}

void GpuTelemetry::report_unavailable(const std::string& reason) {
    if (reported_) {
        return;
    }
    // The flag is set even when no sink was given, so only the first failure is ever reported.
    reported_ = true;
    if (on_unavailable_) {
        on_unavailable_(reason);
    }
}

}  // namespace kestrova::host

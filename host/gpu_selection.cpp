/*
 * Reads the GPU list that nvidia-smi prints as index and UUID pairs, and turns the owner's choice
 * into the "--gpus" value for one device. Lines that do not hold a numeric index and a well-formed
 * UUID are dropped, so every value that reaches "device=" is limited to hex digits and dashes.
 */
#include "host/gpu_selection.h"

#include <sstream>

#include "host/platform.h"
#include "host/process_runner.h"

namespace kestrova::host {
namespace {

std::string trimmed(const std::string& text) {
    constexpr const char* white_space = " \t\r\n";
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

// Only characters that a UUID from nvidia-smi has, so that the value can go into "device=…".
bool is_uuid(const std::string& text) {
    // Needs at least one character after "GPU-", and only hex digits and dashes from there on.
    return text.size() > 4 && text.rfind("GPU-", 0) == 0 &&
           text.find_first_not_of("0123456789abcdefABCDEF-", 4) == std::string::npos;
}

}  // namespace

std::vector<ListedGpu> parse_gpu_list(const std::string& csv) {
    std::vector<ListedGpu> listed;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        // The split is at the first comma: "0, GPU-1a2b" gives index "0" and UUID "GPU-1a2b".
        ListedGpu gpu{trimmed(line.substr(0, comma)), trimmed(line.substr(comma + 1))};
        if (!gpu.index.empty() && gpu.index.find_first_not_of("0123456789") == std::string::npos &&
            is_uuid(gpu.uuid)) {
            listed.push_back(gpu);
        }
    }
    return listed;
}

std::vector<ListedGpu> list_gpus() {
    if (!platform::find_executable("nvidia-smi")) {
        return {};
    }
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(8);
    try {
        const auto result = process::run(
            {"nvidia-smi", "--query-gpu=index,uuid", "--format=csv,noheader"}, options);
        return result.exit_code == 0 ? parse_gpu_list(result.standard_output)
                                     : std::vector<ListedGpu>{};
    } catch (const process::ProcessError&) {
        return {};
    }
}

GpuChoice choose_gpu(const std::vector<ListedGpu>& listed, const std::string& chosen) {
    if (listed.empty()) {
        // With nothing listed there is no GPU and no problem text, so an empty `problem` does not
        // prove a GPU was found.
        return {};
    }
    if (chosen.empty()) {
        return {"device=" + listed.front().uuid, {}};
    }
    for (const auto& gpu : listed) {
        // The match is exact and case-sensitive: with indices "0" and "1", choosing "1" picks the
        // second GPU's UUID.
        if (gpu.index == chosen || gpu.uuid == chosen) {
            return {"device=" + gpu.uuid, {}};
        }
    }
    return {{},
            "the GPU chosen in the settings (" + chosen + ") is not among those nvidia-smi lists"};
}

}  // namespace kestrova::host

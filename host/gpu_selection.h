#pragma once

#include <string>
#include <vector>

// Which one GPU a session container gets: the registered GPU (the first one nvidia-smi lists),
// or the one the owner chose by index or UUID. A session never gets every GPU of the machine.
namespace kestrova::host {

struct ListedGpu {
    std::string index;
    std::string uuid;
};

// The lines of "nvidia-smi --query-gpu=index,uuid --format=csv,noheader"; lines that are not an
// index and a UUID are passed over.
std::vector<ListedGpu> parse_gpu_list(const std::string& csv);

// Asks nvidia-smi when it is on the search path; empty when it is not or does not answer.
std::vector<ListedGpu> list_gpus();

struct GpuChoice {
    std::string gpus_value;  // "device={uuid}" for "--gpus"; empty: no GPU for the container
    std::string problem;     // why no GPU was chosen although some are listed
};

// `chosen` empty: the first listed GPU. Otherwise the listed GPU whose index or UUID it is.
GpuChoice choose_gpu(const std::vector<ListedGpu>& listed, const std::string& chosen);

}  // namespace kestrova::host

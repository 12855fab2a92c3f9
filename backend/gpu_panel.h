#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrova::gpu_panel {

// A registered GPU (an item of the GPU list) as the panel shows it.
struct RegisteredGpu {
    std::string name;
    std::string memory;
    std::string price;
    bool available = false;
};

// Throws std::runtime_error when the item is no object or lacks one of `gpu_name`, `gpu_memory`,
// `gpu_price`, `gpu_availability`.
RegisteredGpu read_registered_gpu(const nlohmann::json& gpu);

// Four lines describing a registered GPU.
std::string registered_gpu_text(const RegisteredGpu& gpu);

inline constexpr const char* no_gpu_text = "No GPU registered";

}  // namespace kestrova::gpu_panel

#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrova::gpu_panel {

// Four lines describing a registered GPU (an item of the GPU list). Throws std::runtime_error
// when the item is no object or lacks one of `gpu_name`, `gpu_memory`, `gpu_price`,
// `gpu_availability`.
std::string registered_gpu_text(const nlohmann::json& gpu);

inline constexpr const char* no_gpu_text = "No GPU registered";

}  // namespace kestrova::gpu_panel

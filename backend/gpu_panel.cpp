#include "backend/gpu_panel.h"

#include <stdexcept>

#include "backend/json_rules.h"

namespace kestrova::gpu_panel {
namespace {

const nlohmann::json& field(const nlohmann::json& gpu, const char* name) {
    const auto found = gpu.find(name);
    if (found == gpu.end()) {
        throw std::runtime_error(std::string("GPU record has no '") + name + "'");
    }
    return *found;
}

}  // namespace

std::string registered_gpu_text(const nlohmann::json& gpu) {
    if (!gpu.is_object()) {
        throw std::runtime_error("GPU record is not a JSON object");
    }
    using json_rules::plain_text;
    const std::string name = plain_text(field(gpu, "gpu_name"));
    const std::string memory = plain_text(field(gpu, "gpu_memory"));
    const std::string price = plain_text(field(gpu, "gpu_price"));
    const bool available = field(gpu, "gpu_availability") == true;
    return "GPU: " + name + "\nMemory: " + memory + "GB\nPrice: " + price +
           " NPR/hour\nStatus: " + (available ? "Available" : "In Use");
}

}  // namespace kestrova::gpu_panel

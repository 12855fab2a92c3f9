/*
 * Reads one item of the backend's GPU list into a RegisteredGpu and formats it as the panel's four
 * lines. A missing field throws instead of showing a blank.
 */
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

RegisteredGpu read_registered_gpu(const nlohmann::json& gpu) {
    if (!gpu.is_object()) {
        throw std::runtime_error("GPU record is not a JSON object");
    }
    using json_rules::plain_text;
    RegisteredGpu read;
    read.name = plain_text(field(gpu, "gpu_name"));
    read.memory = plain_text(field(gpu, "gpu_memory"));
    read.price = plain_text(field(gpu, "gpu_price"));
    // Only the JSON value true counts as available; any other value, the text "true" included,
    // shows as In Use.
    read.available = field(gpu, "gpu_availability") == true;
    return read;
}

std::string registered_gpu_text(const RegisteredGpu& gpu) {
    // Units are appended to the stored text, so memory "24" reads "Memory: 24GB" and price "150"
    // reads "Price: 150 NPR/hour".
    return "GPU: " + gpu.name + "\nMemory: " + gpu.memory + "GB\nPrice: " + gpu.price +
           " NPR/hour\nStatus: " + (gpu.available ? "Available" : "In Use");
}

}  // namespace kestrova::gpu_panel

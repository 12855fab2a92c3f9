#include <exception>
#include <stdexcept>
#include <string>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
#include "backend/backend_api.h"
#include "backend/controller_backend.h"
#include "backend/geolocation.h"
#include "backend/json_rules.h"
#include "backend/registration_body.h"
#include "host/gpu_detection.h"

namespace kestrova {
namespace {

std::string detected_panel_text(const GpuDescription& gpu, const SystemDescription& system) {
    return "GPU: " + gpu.name + "\n" +                               //
           "VRAM: " + std::to_string(gpu.vram_gb) + "GB\n" +         //
           "CUDA Cores: " + std::to_string(gpu.cuda_cores) + "\n" +  //
           "Driver: " + gpu.driver_version + "\n" +                  //
           "System: " + system.os + " on " + system.hostname;
}

}  // namespace

void AgentGUI::_detect_gpu() {
    _log("Detecting GPU information...");
    progress_var.set("Detecting GPU...");
    try {
        const GpuDescription gpu = detect_gpu_info();
        const SystemDescription system = detect_system_info();
        gpu_info_text->setPlainText(QString::fromStdString(detected_panel_text(gpu, system)));
        _log("[SUCCESS] GPU detected: " + gpu.name);
        progress_var.set("GPU detected");
    } catch (const std::exception& error) {
        _log(std::string("[ERROR] GPU detection failed: ") + error.what());
        dialogs::show_error(root.get(), "GPU Detection Failed",
                            std::string("Failed to detect GPU: ") + error.what());
        progress_var.set("GPU detection failed");
    }
}

void AgentGUI::_register_gpu() {
    const backend::BackendApi api = backend_of(*this);
    if (api.token_copy().empty()) {
        dialogs::show_error(root.get(), "Error", "Please login first");
        return;
    }
    const auto price =
        dialogs::ask_integer(root.get(), "GPU Price", "Enter price per hour (NPR):", 1, 10000);
    if (!price) {
        return;
    }
    _log("Registering GPU with price " + std::to_string(*price) + " NPR/hour...");
    progress_var.set("Registering GPU...");
    try {
        const GpuDescription gpu = detect_gpu_info();
        const SystemDescription system = detect_system_info();
        const auto location = get_geo_location(options().geo_service_urls, options().geo_ca_file);
        const auto body = registration_body(api.host_id_copy(), gpu, system, location, *price);

        const nlohmann::json answer = api.register_gpu(body);
        // The backend may have recorded it, but without an object there is no record to trust.
        if (!answer.is_object()) {
            throw std::runtime_error("Unexpected registration response: " + answer.dump());
        }
        const auto id = answer.find("id");
        const bool has_id = id != answer.end() && !id->is_null();
        _log("[SUCCESS] GPU registered: " + (has_id ? json_rules::plain_text(*id) : std::string()));

        _load_gpu_info();
        progress_var.set("GPU registered");
    } catch (const std::exception& error) {
        _log(std::string("[ERROR] GPU registration failed: ") + error.what());
        dialogs::show_error(root.get(), "GPU Registration Failed",
                            std::string("Failed to register GPU: ") + error.what());
        progress_var.set("GPU registration failed");
    }
}

}  // namespace kestrova

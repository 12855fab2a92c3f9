#include <exception>
#include <string>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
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

void AgentGUI::_register_gpu() {}

}  // namespace kestrova

/*
 * Runs GPU detection and registration as background flows. run hands a body to a worker thread;
 * the body does the slow work, logs, and returns a finish step. That step is posted back to the
 * object's thread and applied only when the account's generation still matches the one taken at
 * the start. detect and register_gpu differ only in their body: one formats the detected hardware,
 * the other also geolocates, registers and rereads the GPU panel.
 */
#include "backend/gpu_registration.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "backend/account.h"
#include "backend/geolocation.h"
#include "backend/json_rules.h"
#include "backend/registration_body.h"
#include "core/post_to.h"
#include "host/gpu_detection.h"

namespace kestrova::backend {
namespace {

std::string detected_panel_text(const GpuDescription& gpu, const SystemDescription& system) {
    return "GPU: " + gpu.name + "\n" +                               //
           "VRAM: " + std::to_string(gpu.vram_gb) + "GB\n" +         //
           "CUDA Cores: " + std::to_string(gpu.cuda_cores) + "\n" +  //
           "Driver: " + gpu.driver_version + "\n" +                  //
           "System: " + system.os + " on " + system.hostname;
}

}  // namespace

GpuRegistration::GpuRegistration(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {}

void GpuRegistration::run(std::function<std::function<void()>()> body) {
    busy_ = true;
    // Taken on the calling thread before the worker starts. A sign-out during the flow changes the
    // account's generation, so the finish step is dropped.
    const auto generation = setup_.account->generation();
    try {
        setup_.start_thread([this, body = std::move(body), generation] {
            std::function<void()> finish = body();
            // busy_ is only touched on this object's thread. It is set before the worker starts
            // and cleared in this posted step, which also emits idle whether or not the finish
            // ran.
            post_to(this, [this, generation, finish = std::move(finish)] {
                busy_ = false;
                if (generation == setup_.account->generation()) {
                    finish();
                }
                emit idle();
            });
        });
    } catch (...) {
        // If no thread could be started, nothing will clear busy_ later, so it is cleared here
        // before the error goes on to the caller.
        busy_ = false;
        throw;
    }
}

void GpuRegistration::detect() {
    log("Detecting GPU information...");
    run([this]() -> std::function<void()> {
        try {
            const GpuDescription gpu = detect_gpu_info();
            const SystemDescription system = detect_system_info();
            const QString text = QString::fromStdString(detected_panel_text(gpu, system));
            log("[SUCCESS] GPU detected: " + gpu.name);
            return [this, text] { emit detected(text); };
        } catch (const std::exception& error) {
            log(std::string("[ERROR] GPU detection failed: ") + error.what());
            const QString reason = QString::fromStdString(error.what());
            return [this, reason] { emit detectionFailed(reason); };
        }
    });
}

void GpuRegistration::register_gpu(int price) {
    log("Registering GPU with price " + std::to_string(price) + " NPR/hour...");
    // api is copied into the worker's closure when the flow starts, on the calling thread.
    run([this, price, api = setup_.account->api()]() -> std::function<void()> {
        try {
            const GpuDescription gpu = detect_gpu_info();
            const SystemDescription system = detect_system_info();
            const auto location = get_geo_location(setup_.geo_service_urls, setup_.geo_ca_file);
            const auto body = registration_body(api.host_id_copy(), gpu, system, location, price);

            const nlohmann::json answer = api.register_gpu(body);
            // The backend may have recorded it, but without an object there is no record to
            // trust.
            if (!answer.is_object()) {
                throw std::runtime_error("Unexpected registration response: " + answer.dump());
            }
            const auto id = answer.find("id");
            const bool has_id = id != answer.end() && !id->is_null();
            log("[SUCCESS] GPU registered: " +
                (has_id ? json_rules::plain_text(*id) : std::string()));

            // An exception from this read is caught below like any other and reported as
            // registrationFailed.
            const std::optional<std::string> panel = setup_.account->read_gpu_panel(api);
            return [this, panel] {
                // With no panel text the panel is left as it was, but registered is still emitted.
                if (panel) {
                    emit panelChanged(QString::fromStdString(*panel));
                }
                emit registered();
            };
        } catch (const std::exception& error) {
            log(std::string("[ERROR] GPU registration failed: ") + error.what());
            const QString reason = QString::fromStdString(error.what());
            return [this, reason] { emit registrationFailed(reason); };
        }
    });
}

}  // namespace kestrova::backend

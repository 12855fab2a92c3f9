/*
 * Builds, from one probe's three answers, the hand-run steps for each Linux piece that is not in
 * place, each as an Advice holding a message and a page to open. Entries come in the order engine,
 * driver, GPU runtime. A running engine, an answering driver and an available runtime add nothing,
 * so a fully ready host yields an empty list.
 */
#include "readiness/linux_setup_advice.h"

#include "build_settings.h"

namespace kestrova::readiness::linux_host {
namespace {

// Membership is read at sign-in, and the group is as strong as root over the engine.
constexpr const char* docker_group_note =
    "Then sign out and in again (or run: newgrp docker) so that the membership takes effect.\n"
    "Members of the docker group control the engine as fully as root does.";

// Gives the engine text for each state. not_installed and no_access both end with
// docker_group_note, since both add the user to the docker group; not_running only needs the
// service started.
std::string engine_advice(EngineState engine) {
    switch (engine) {
        case EngineState::not_installed:
            return std::string(
                       "Docker engine: not installed. Install the distribution's engine and let "
                       "your user reach it (Debian or Ubuntu, in a terminal):\n"
                       "  sudo apt-get update\n"
                       "  sudo apt-get install -y docker.io\n"
                       "  sudo systemctl enable --now docker\n"
                       "  sudo usermod -aG docker $USER\n") +
                   docker_group_note;
        case EngineState::not_running:
            return "Docker engine: installed, but it does not answer. Start it, and at every boot "
                   "(in a terminal):\n"
                   "  sudo systemctl enable --now docker\n"
                   "Its state and last messages: systemctl status docker";
        case EngineState::no_access:
            return std::string(
                       "Docker engine: running, but this user may not use it (permission denied "
                       "on its socket). Add the user to the docker group (in a terminal):\n"
                       "  sudo usermod -aG docker $USER\n") +
                   docker_group_note;
        case EngineState::running:
            break;
    }
    // Reached only for running, which yields empty text; setup_advice never asks for it then.
    return {};
}

}  // namespace

std::vector<Advice> setup_advice(EngineState engine, bool driver_available,
                                 GpuRuntimeState gpu_runtime) {
    std::vector<Advice> advice;
    // The page follows the state: no_access opens the docker group page, while not_installed and
    // not_running open the engine page.
    if (engine != EngineState::running) {
        advice.push_back({engine_advice(engine), engine == EngineState::no_access
                                                     ? build_settings::linux_docker_group_page
                                                     : build_settings::linux_engine_page});
    }
    // Added whatever the engine state is, since the driver answer is probed apart from the engine.
    if (!driver_available) {
        advice.push_back(
            {"NVIDIA driver: nvidia-smi does not answer. Install the driver from your "
             "distribution, then restart the computer (in a terminal):\n"
             "  Ubuntu: sudo ubuntu-drivers install\n"
             "  Debian: add the components contrib non-free non-free-firmware to the lines of "
             "/etc/apt/sources.list, then\n"
             "  sudo apt-get update\n"
             "  sudo apt-get install -y linux-headers-amd64 nvidia-driver firmware-misc-nonfree",
             build_settings::linux_driver_page});
    }
    // missing gives the toolkit steps with their page; unknown gives only a note with an empty
    // address; available adds nothing.
    if (gpu_runtime == GpuRuntimeState::missing) {
        advice.push_back(
            {"GPU runtime: the Docker engine cannot give containers the GPU. Install the NVIDIA "
             "Container Toolkit from NVIDIA's repository and register it with the engine (in a "
             "terminal):\n"
             "  curl -fsSL https://nvidia.github.io/libnvidia-container/gpgkey | sudo gpg "
             "--dearmor -o /usr/share/keyrings/nvidia-container-toolkit-keyring.gpg\n"
             "  curl -fsSL "
             "https://nvidia.github.io/libnvidia-container/stable/deb/"
             "nvidia-container-toolkit.list | sed 's#deb https://#deb "
             "[signed-by=/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg] https://#g' | "
             "sudo tee /etc/apt/sources.list.d/nvidia-container-toolkit.list\n"
             "  sudo apt-get update\n"
             "  sudo apt-get install -y nvidia-container-toolkit\n"
             "  sudo nvidia-ctk runtime configure --runtime=docker\n"
             "  sudo systemctl restart docker",
             build_settings::linux_toolkit_page});
    } else if (gpu_runtime == GpuRuntimeState::unknown) {
        // unknown comes with an engine that did not answer, so this note always follows engine
        // advice. Example: engine no_access, driver available, runtime unknown yields two entries,
        // the group advice with its page, then this note.
        advice.push_back(
            {"GPU runtime: it can be checked once the Docker engine answers; press Refresh then.",
             ""});
    }
    return advice;
}

}  // namespace kestrova::readiness::linux_host

#pragma once

#include <string>
#include <vector>

namespace kestrova::host {

// What a session container is started with beyond its name, port and image.
struct ContainerOptions {
    // "docker run" options: limits, capabilities, network.
    std::vector<std::string> arguments;
    // The value of "--gpus" when the container is to have the GPU.
    std::string gpus = "all";
};

}  // namespace kestrova::host

#pragma once

#include "app/agent_gui.h"
#include "backend/backend_api.h"

namespace kestrova {

// The backend calls as the controller makes them: from its `api_base`, with the token and host id
// copied under its `registry_lock` at the moment each call is built.
inline backend::BackendApi backend_of(AgentGUI& gui) {
    return backend::BackendApi(gui.api_base, gui.registry_lock, gui.token, gui.host_id);
}

}  // namespace kestrova

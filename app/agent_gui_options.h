#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "agent/supervised_tunnel.h"
#include "build_settings.h"
#include "host/docker_commands.h"
#include "host/platform.h"
#include "host/session_network.h"

namespace kestrova {

// What the controller is built with. The program always uses the defaults; tests construct the
// controller with their own values (a development backend on a free port, local geolocation
// servers, a recorder for opened addresses).
struct AgentGUIOptions {
    std::string api_base = build_settings::api_base;
    // Where the backend renews an access token, under `api_base`; empty: no renewal.
    std::string token_refresh_path = build_settings::token_refresh_path;

    // Start-up step: one background prerequisite check.
    bool check_prerequisites_at_start = true;

    // Base URLs (scheme and host, no path) of the three IP-geolocation services, in order.
    std::array<std::string, 3> geo_service_urls = {
        std::string("https://") + build_settings::geo_host_1,
        std::string("https://") + build_settings::geo_host_2,
        std::string("https://") + build_settings::geo_host_3,
    };
    // Extra certificate authorities for the geolocation services (tests); verification stays on.
    std::string geo_ca_file;

    // The pause before each test of a Docker Desktop that is being started; tests shorten it.
    std::chrono::milliseconds docker_start_pause{5000};

    // Which host's readiness checks and setup wizard run: this system's own. Tests choose either,
    // so that both flows are proven on any machine.
    platform::HostSystem readiness_host = platform::host_system;
    // The pause between two passes of the log drain; the log benchmark shortens it.
    std::chrono::milliseconds log_drain_interval{300};
    // The ledger of served sessions; empty means "sessions.json" in the user's application data
    // folder. Tests point it into a temporary folder.
    std::string session_ledger_path;
    // The owner's settings (session limits, isolation); empty means the user's own. Tests point
    // it at a file in a temporary folder.
    std::string settings_path;
    // The session network and the names of its rules; tests give each run its own.
    host::NetworkPlan network_plan;
    // How often served containers' writable layers are measured against the disk limit.
    std::chrono::milliseconds session_disk_check_interval{60000};
    // How often a program serving again after a restart asks whether the engine is up yet.
    std::chrono::milliseconds engine_wait_pause{3000};
    // A kept sign-in that failed at start (the network or backend may still be coming up after a
    // reboot) is tried again after this pause, up to 20 times.
    std::chrono::milliseconds kept_sign_in_retry_pause{30000};
    // How long a container removal at teardown may take.
    std::chrono::milliseconds container_removal_time_limit = docker::container_command_time_limit;
    // How a tunnel that has ended is restarted.
    agent::HealTiming tunnel_heal;
    // How long the backend may refuse a session's start before the session is given up.
    std::chrono::milliseconds session_start_refusal_limit{std::chrono::minutes(30)};
    // Tests: runs before every background thread starts; a throw is a thread that cannot start.
    std::function<void()> before_thread_start;

    // Opens an address in the user's default handler; empty means the platform's own.
    std::function<void(const std::string& address)> open_address;
};

}  // namespace kestrova

#include "host/relay_tunnel.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kestrova::host {
namespace {

bool is_port(int port) {
    return port >= 1 && port <= 65535;
}

// Values from the backend end up as words of the ssh command line; one that ssh could read as
// an option, or that is not one plain word, is not passed on.
bool is_plain_word(const std::string& text) {
    if (text.empty() || text.front() == '-') {
        return false;
    }
    return std::none_of(text.begin(), text.end(), [](char ch) {
        const auto code = static_cast<unsigned char>(ch);
        return code <= 0x20 || code == 0x7F;
    });
}

}  // namespace

int relay_port_from_record(const nlohmann::json& ssh_port) {
    long long value = 0;
    if (ssh_port.is_number_integer()) {
        value = ssh_port.get<long long>();
    } else if (ssh_port.is_string()) {
        const auto& text = ssh_port.get_ref<const std::string&>();
        if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char ch) {
                return ch >= '0' && ch <= '9';
            })) {
            return 0;
        }
        value = std::stoll(text);
    }
    return value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
}

process::Command relay_tunnel_command(int host_port, const std::string& relay_host, int relay_port,
                                      const std::string& relay_user) {
    if (!is_port(host_port) || !is_port(relay_port) || !is_plain_word(relay_host) ||
        (!relay_user.empty() && !is_plain_word(relay_user))) {
        return {};
    }
    const std::string destination = relay_user.empty() ? relay_host : relay_user + "@" + relay_host;
    // "--" ends ssh's options, so the destination can never be taken for one.
    return {"ssh", "-N",
            "-R",  std::to_string(relay_port) + ":127.0.0.1:" + std::to_string(host_port),
            "--",  destination};
}

TunnelHandle start_relay_tunnel(int host_port, const std::string& relay_host, int relay_port,
                                const std::string& relay_user) {
    const auto command = relay_tunnel_command(host_port, relay_host, relay_port, relay_user);
    if (command.empty()) {
        return nullptr;
    }
    return process::start_detached(command);
}

}  // namespace kestrova::host

#pragma once

#include <string>
#include <vector>

// The network that session containers live on, and the firewall rules that fence it in. The rules
// are put in place through the engine itself: a short-lived helper container in the engine host's
// network namespace runs iptables, so the same code serves a Linux engine and Docker Desktop's.
namespace kestrova::host {

struct NetworkPlan {
    std::string network = "kestrova-sessions";
    std::string bridge = "kestrova0";         // the bridge interface's name
    std::string chain = "KESTROVA-SESSIONS";  // ours; "-IN" appended for the INPUT side
    std::string hook_chain = "DOCKER-USER";   // the engine's chain that FORWARD calls first
};

struct StepResult {
    bool ok = false;
    std::string reason;  // why not, when not ok
};

// Empty when every name of the plan is one the commands may carry; otherwise why not.
std::string plan_problem(const NetworkPlan& plan);

// The helper image: its script, Dockerfile and tag (the tag names the content, so a program with
// other rules never runs an older helper).
const char* netguard_script();
std::string netguard_dockerfile_text();
std::string netguard_image_tag();
// Builds the helper image when the engine does not have it yet.
StepResult ensure_netguard_image();

// Creates the session network (its own bridge, traffic between containers off) or checks that
// the existing one has those settings.
StepResult ensure_network(const NetworkPlan& plan);

// `resolver` empty: DNS to the engine host's own resolvers is allowed. Installing is idempotent;
// verifying checks that the rules are there and are the first thing the traffic meets (after an
// engine restart the hook may be missing).
StepResult install_rules(const NetworkPlan& plan, const std::string& resolver);
StepResult verify_rules(const NetworkPlan& plan, const std::string& resolver);
// Takes the plan's rules away again (switching isolation off, tests).
StepResult remove_rules(const NetworkPlan& plan);

// The "docker run" options that put a container on the session network: no IPv6 inside (so that
// no IPv6 path goes around the IPv4 rules), and the chosen resolver when there is one.
std::vector<std::string> network_arguments(const NetworkPlan& plan, const std::string& resolver);

}  // namespace kestrova::host

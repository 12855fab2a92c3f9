/*
 * Sets up the isolated session network and its firewall rules through the Docker engine.
 * plan_problem vets every name before a command carries it. ensure_network creates the bridge
 * network or checks the settings of an existing one. install, verify and remove each go through
 * run_helper. run_helper first makes sure the helper image exists: its Dockerfile and script are
 * written under the program data directory, and the image is tagged by a hash of them. It then
 * runs the script in a throwaway container on the host's network. Failed process runs and file
 * writes come back as a StepResult with a one-line reason.
 */
#include "host/session_network.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/docker_commands.h"
#include "host/ipv4_text.h"
#include "host/platform.h"
#include "host/process_runner.h"

namespace kestrova::host {
namespace {

// Default limit for each docker call made through run_docker; image builds use
// docker::build_time_limit instead.
constexpr auto helper_time_limit = std::chrono::seconds(60);
// The Dockerfile copies the script to this path inside the image, and the helper container runs it
// from there with sh.
constexpr const char* script_path = "/usr/local/sbin/kestrova-netguard";

// Matches only when the whole text fits, because the pattern is anchored at both ends: "ab!" fails
// "[a-z]+" though "ab" passes.
bool matches(const std::string& text, const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromStdString(text))
        .hasMatch();
}

// Gives the text up to the first line break, after skipping leading blanks and line breaks. For
// example, "  \nError: x\nmore" gives "Error: x", and all-blank text gives an empty string.
std::string first_line(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return {};
    }
    const auto end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

process::RunResult run_docker(const process::Command& arguments,
                              std::chrono::milliseconds limit = helper_time_limit) {
    // The docker::session_client command comes first, then the given arguments; the run is cut off
    // after limit.
    process::Command command{docker::session_client};
    command.insert(command.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.time_limit = limit;
    return process::run(command, options);
}

// A docker command that must succeed: its failure's first line of error output, or how it could
// not be run, becomes the reason.
StepResult run_step(const process::Command& arguments, const std::string& what) {
    try {
        const auto result = run_docker(arguments);
        if (result.exit_code == 0) {
            return {true, {}};
        }
        // With empty error output the reason names the exit code, e.g. "the session network could
        // not be created: exit code 1".
        const std::string detail = first_line(result.standard_error);
        return {false,
                what + ": " +
                    (detail.empty() ? "exit code " + std::to_string(result.exit_code) : detail)};
    } catch (const process::ProcessError& error) {
        return {false, what + ": " + error.what()};
    }
}

StepResult run_helper(const NetworkPlan& plan, const std::string& mode,
                      const std::string& resolver) {
    // Checked before anything runs, because the plan's names and the resolver become command
    // arguments; a failure here also skips building the image.
    if (const auto problem = plan_problem(plan); !problem.empty()) {
        return {false, problem};
    }
    if (!resolver.empty() && !parse_ipv4(resolver)) {
        return {false, "the DNS resolver \"" + resolver + "\" is no IPv4 address"};
    }
    // The run below uses --pull=never, so the image must already exist locally, and
    // ensure_netguard_image builds it when it is missing.
    if (const auto image = ensure_netguard_image(); !image.ok) {
        return image;
    }
    // The host's network namespace and the right to change its firewall; nothing else.
    process::Command arguments{"run",
                               "--rm",
                               "--pull=never",
                               "--network=host",
                               "--cap-drop=ALL",
                               "--cap-add=NET_ADMIN",
                               "--cap-add=NET_RAW",
                               netguard_image_tag(),
                               "sh",
                               script_path,
                               mode,
                               plan.chain,
                               plan.hook_chain,
                               plan.bridge};
    // Without a resolver the script gets only the mode, the two chains and the bridge; a fifth
    // argument appears only when a resolver was given.
    if (!resolver.empty()) {
        arguments.push_back(resolver);
    }
    // verify reports "confirmed" and install reports "installed".
    return run_step(arguments, "the network rules could not be " +
                                   std::string(mode == "verify" ? "confirmed" : mode + "ed"));
}

}  // namespace

// Each name must fit its pattern whole: a lower-case start for the network (at most 63 characters)
// and the bridge (at most 15), an upper-case start for the chains. chain stops at 25 so that, with
// "-IN" appended, it reaches 28, the same bound hook_chain gets.
std::string plan_problem(const NetworkPlan& plan) {
    if (!matches(plan.network, "[a-z0-9][a-z0-9_.-]{0,62}")) {
        return "the session network's name \"" + plan.network + "\" cannot be used";
    }
    if (!matches(plan.bridge, "[a-z0-9][a-z0-9_-]{0,14}")) {
        return "the bridge name \"" + plan.bridge + "\" cannot be used";
    }
    if (!matches(plan.chain, "[A-Z0-9][A-Z0-9_-]{0,24}") ||
        !matches(plan.hook_chain, "[A-Z0-9][A-Z0-9_-]{0,27}")) {
        return "the firewall chain names cannot be used";
    }
    return {};
}

// The lines are joined with this platform's text line ending, so the text differs between systems,
// and so does the tag hashed from it.
std::string netguard_dockerfile_text() {
    const std::string lines[] = {
        "FROM ubuntu:22.04",
        "ENV DEBIAN_FRONTEND=noninteractive",
        "RUN apt-get update \\",
        "    && apt-get install -y --no-install-recommends iptables \\",
        "    && rm -rf /var/lib/apt/lists/*",
        std::string("COPY kestrova-netguard ") + script_path,
    };
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += platform::text_line_ending();
    }
    return text;
}

std::string netguard_image_tag() {
    // SHA-256 runs over the script, then the Dockerfile text, and the first 12 hex digits of the
    // digest follow the colon.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray(netguard_script()));
    hash.addData(QByteArray::fromStdString(netguard_dockerfile_text()));
    return "kestrova/netguard:" + hash.result().toHex().left(12).toStdString();
}

StepResult ensure_netguard_image() {
    try {
        // Exit code 0 from "image inspect" means the tagged image is present; any other code falls
        // through to building it.
        if (run_docker({"image", "inspect", netguard_image_tag()}).exit_code == 0) {
            return {true, {}};
        }
    } catch (const process::ProcessError& error) {
        return {false,
                std::string("the engine cannot be asked for the helper image: ") + error.what()};
    }
    std::filesystem::path directory;
    try {
        directory =
            std::filesystem::u8path(platform::program_data_directory()) / "docker" / "netguard";
        // create_directories and u8path throw on failure, and the catch below turns that into a
        // reason.
        std::filesystem::create_directories(directory);
        std::ofstream(directory / "Dockerfile", std::ios::binary | std::ios::trunc)
            << netguard_dockerfile_text();
        // Line feeds only, on every system: the script runs inside Linux.
        std::ofstream(directory / "kestrova-netguard", std::ios::binary | std::ios::trunc)
            << netguard_script();
    } catch (const std::exception& error) {
        return {false, std::string("the helper image's files cannot be written: ") + error.what()};
    }
    const std::u8string path = directory.u8string();
    process::RunOptions options;
    options.time_limit = docker::build_time_limit;
    try {
        const auto built = process::run(
            docker::build_image(netguard_image_tag(), std::string(path.begin(), path.end())),
            options);
        if (built.exit_code != 0) {
            const auto error = built.standard_error;
            // The last non-empty line of the build's error output becomes the reason. For "step
            // 1\nfailed: x\n", last points at 'x', rfind finds the line feed before "failed", and
            // first_line gives "failed: x". Output with a single line is taken whole.
            const auto last = error.find_last_not_of("\r\n");
            const auto start =
                last == std::string::npos ? std::string::npos : error.rfind('\n', last);
            return {false,
                    "the helper image could not be built: " +
                        first_line(start == std::string::npos ? error : error.substr(start + 1))};
        }
    } catch (const process::ProcessError& error) {
        return {false, std::string("the helper image could not be built: ") + error.what()};
    }
    return {true, {}};
}

StepResult ensure_network(const NetworkPlan& plan) {
    if (const auto problem = plan_problem(plan); !problem.empty()) {
        return {false, problem};
    }
    process::RunResult inspected;
    try {
        inspected =
            run_docker({"network", "inspect", "--format", "{{json .Options}}", plan.network});
    } catch (const process::ProcessError& error) {
        return {false,
                std::string("the engine cannot be asked for the session network: ") + error.what()};
    }
    // Any failure of "network inspect" is taken to mean there is no network, and one is created
    // with the plan's bridge name and traffic between containers off.
    if (inspected.exit_code != 0) {
        return run_step({"network", "create", "--driver=bridge",
                         "--opt=com.docker.network.bridge.name=" + plan.bridge,
                         "--opt=com.docker.network.bridge.enable_icc=false", plan.network},
                        "the session network could not be created");
    }
    // Parsed without exceptions: output that is not JSON gives a discarded value, which is no
    // object, so both options read empty and the check below fails.
    const auto options =
        nlohmann::json::parse(first_line(inspected.standard_output), nullptr, false);
    const auto option = [&](const char* key) {
        return options.is_object() && options.contains(key) && options[key].is_string()
                   ? options[key].get<std::string>()
                   : std::string();
    };
    // A network that exists with other settings is not changed here; the caller gets a reason
    // asking for it to be removed.
    if (option("com.docker.network.bridge.enable_icc") != "false" ||
        option("com.docker.network.bridge.name") != plan.bridge) {
        return {false, "the network " + plan.network +
                           " exists with other settings (traffic between containers or another "
                           "bridge); remove it so that it is made anew"};
    }
    return {true, {}};
}

StepResult install_rules(const NetworkPlan& plan, const std::string& resolver) {
    return run_helper(plan, "install", resolver);
}

StepResult verify_rules(const NetworkPlan& plan, const std::string& resolver) {
    return run_helper(plan, "verify", resolver);
}

StepResult remove_rules(const NetworkPlan& plan) {
    return run_helper(plan, "remove", {});
}

std::vector<std::string> network_arguments(const NetworkPlan& plan, const std::string& resolver) {
    std::vector<std::string> arguments{"--network=" + plan.network,
                                       "--sysctl=net.ipv6.conf.all.disable_ipv6=1"};
    if (!resolver.empty()) {
        arguments.push_back("--dns=" + resolver);
    }
    return arguments;
}

}  // namespace kestrova::host

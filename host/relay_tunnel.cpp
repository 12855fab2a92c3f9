#include "host/relay_tunnel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrova::host {
namespace {

// What ssh writes to its debug log once the relay has taken up a remote forward ("debug1: remote
// forward success for: listen 40001, connect ..."); worded so since early OpenSSH releases, the
// Windows port included.
constexpr char forward_taken_up[] = "remote forward success for: listen";
constexpr auto log_poll_interval = std::chrono::milliseconds(25);
constexpr auto log_check_interval = std::chrono::milliseconds(200);

bool is_port(int port) {
    return port >= 1 && port <= 65535;
}

bool is_ascii_letter_or_digit(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Values from the backend end up as words of the ssh command line, so only the characters that a
// host name, an IPv4 or a bracket-free IPv6 address, or a user name needs are passed on; nothing
// that ssh could read as an option or as anything but a name.
bool is_word_of(const std::string& text, const std::string& extra_characters) {
    if (text.empty() || text.front() == '-') {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [&](char ch) {
        return is_ascii_letter_or_digit(ch) || extra_characters.find(ch) != std::string::npos;
    });
}

bool is_relay_host(const std::string& text) {
    return is_word_of(text, ".-:");
}

bool is_relay_user(const std::string& text) {
    return is_word_of(text, "._-");
}

// The tunnel's process with the folder of its client log, and the thread that keeps the log
// small. The log stays while the tunnel lives: ssh writes to it for as long as it runs (every
// forwarded connection adds lines, and renters open as many as they like), so a log deleted
// while open would grow on disk unseen. Instead it is emptied whenever it outgrows
// `tunnel_log_limit`; ssh opens it for appending, so its next line lands at the new end. The
// thread ends with the process, or when the last holder of the handle lets go.
struct TunnelParts {
    QTemporaryDir log_folder{QDir::tempPath() + QStringLiteral("/kestrova-tunnel-XXXXXX")};
    std::shared_ptr<process::DetachedProcess> process;
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;  // guarded by mutex
    std::thread log_keeper;

    TunnelParts() = default;
    TunnelParts(const TunnelParts&) = delete;
    TunnelParts& operator=(const TunnelParts&) = delete;
    ~TunnelParts() {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        changed.notify_all();
        if (log_keeper.joinable()) {
            log_keeper.join();
        }
    }

    void keep_log_small(const QString& log_path) {
        std::unique_lock lock(mutex);
        while (!changed.wait_for(lock, log_check_interval, [this] { return ending; })) {
            if (process->has_ended()) {
                return;
            }
            QFile log(log_path);
            if (log.size() > tunnel_log_limit) {
                log.resize(0);
            }
        }
    }
};

bool log_shows_forward(const QString& log_path) {
    QFile log(log_path);
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(forward_taken_up);
}

// Why a log: "ssh -f" would background itself only once its forwards succeed, but the process
// left running would then not be the one started here, and the Windows port of ssh does not
// background at all. So ssh stays in the foreground with ExitOnForwardFailure (a refused forward
// ends it), and its debug log tells when the relay took the forward up.
void wait_until_forwarding(process::DetachedProcess& tunnel, const QString& log_path) {
    const auto deadline = std::chrono::steady_clock::now() + tunnel_answer_limit;
    while (!tunnel.has_ended()) {
        if (log_shows_forward(log_path)) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // No answer from the relay in time: a tunnel that may never carry anything is no
            // working tunnel.
            tunnel.terminate();
            return;
        }
        std::this_thread::sleep_for(log_poll_interval);
    }
}

}  // namespace

process::Command relay_tunnel_command(int host_port, const std::string& relay_host, int relay_port,
                                      const std::string& relay_user, const std::string& log_file) {
    if (!is_port(host_port) || !is_port(relay_port) || !is_relay_host(relay_host) ||
        (!relay_user.empty() && !is_relay_user(relay_user))) {
        return {};
    }
    const std::string destination = relay_user.empty() ? relay_host : relay_user + "@" + relay_host;
    return {"ssh", "-N",
            // Never ask anyone anything; end when the relay refuses the forward or stops answering.
            "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-o", "ServerAliveInterval=15",
            "-o", "ServerAliveCountMax=3",
            // A relay's key is learnt on first contact; a key that changed later is still refused.
            "-o", "StrictHostKeyChecking=accept-new", "-o", "LogLevel=DEBUG1", "-E", log_file, "-R",
            std::to_string(relay_port) + ":127.0.0.1:" + std::to_string(host_port),
            // "--" ends ssh's options, so the destination can never be taken for one.
            "--", destination};
}

TunnelHandle start_relay_tunnel(int host_port, const std::string& relay_host, int relay_port,
                                const std::string& relay_user) {
    auto parts = std::make_shared<TunnelParts>();
    if (!parts->log_folder.isValid()) {
        return nullptr;
    }
    const QString log_path = parts->log_folder.filePath(QStringLiteral("ssh.log"));
    const auto command =
        relay_tunnel_command(host_port, relay_host, relay_port, relay_user, log_path.toStdString());
    if (command.empty()) {
        return nullptr;
    }
    parts->process = process::start_detached(command);
    if (!parts->process) {
        return nullptr;
    }
    wait_until_forwarding(*parts->process, log_path);
    if (!parts->process->has_ended()) {
        try {
            parts->log_keeper =
                std::thread([raw = parts.get(), log_path] { raw->keep_log_small(log_path); });
        } catch (const std::system_error&) {
            parts->process->terminate();  // a log without bound is no option
        }
    }
    return TunnelHandle(parts, parts->process.get());
}

}  // namespace kestrova::host

/*
 * Runs a private OpenSSH server on a free loopback port for tests, with throwaway keys and server
 * and client configurations written into the object's temporary directory. The constructor makes
 * the host and client keys with ssh-keygen and fills authorized_keys and known_hosts according to
 * the options. It then writes both configurations and calls start. start spawns sshd in the
 * foreground in its own process group, appends its output to sshd.log, and polls the port until
 * the server accepts connections or gives up. stop kills the per-connection processes it finds
 * through /proc, then the group. The free functions give loopback addresses, a free port and a
 * readiness probe, and the stalling proxy uses them too.
 */
#include "tests/support/relay_sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/platform.h"
#include "host/process_runner.h"

extern char** environ;

namespace kestrova::testing {
namespace {

// The program on the search path wins. The fixed fallback covers a program kept in a directory
// outside the search path, as /usr/sbin/sshd can be. A program found in neither place throws.
std::string find_program(const std::string& name, const std::string& fallback) {
    if (const auto found = platform::find_executable(name)) {
        return *found;
    }
    if (platform::path_exists(fallback)) {
        return fallback;
    }
    throw std::runtime_error("relay fixture: no " + name + " program (install OpenSSH)");
}

// A missing or unreadable file gives an empty string rather than an exception, so server_log and
// known_hosts can be read at any moment.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream state is checked after writing, so a path that cannot be opened or written throws
// instead of leaving a half-made fixture.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("relay fixture: cannot write " + path);
    }
}

// -N with an empty word makes a key without a passphrase, which sshd and the client can use
// unattended. The call writes both path and path.pub, and is bounded at 30 seconds. A nonzero exit
// throws with ssh-keygen's own error text.
void make_key(const std::string& path) {
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(30);
    const auto result = process::run({find_program("ssh-keygen", "/usr/bin/ssh-keygen"), "-q", "-t",
                                      "ed25519", "-N", "", "-C", "kestrova-test", "-f", path},
                                     options);
    if (result.exit_code != 0) {
        throw std::runtime_error("relay fixture: ssh-keygen failed: " + result.standard_error);
    }
}

// "ssh-ed25519 AAAA..." without the comment.
std::string public_key_without_comment(const std::string& path) {
    // Only the first two blank-separated words are read, so the trailing kestrova-test comment is
    // dropped; the caller puts the host pattern in front.
    std::istringstream line(read_file(path));
    std::string type;
    std::string key;
    line >> type >> key;
    return type + " " + key;
}

std::string current_user() {
    // Uses the effective user id; throws when the password database has no entry for it.
    const passwd* entry = getpwuid(geteuid());
    if (entry == nullptr) {
        throw std::runtime_error("relay fixture: cannot name the current user");
    }
    return entry->pw_name;
}

// Every process below `root`, from /proc. The server's per-connection processes start sessions of
// their own, so a signal to its process group does not reach them.
std::vector<pid_t> descendants_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_file(entry.path().string() + "/stat");
        // The command name inside the parentheses may itself contain ')' or blanks, so the fields
        // after the last ')' are parsed: the state letter, then the parent's id.
        const auto after_name = stat.rfind(')');
        // A process that ended between listing and reading leaves an empty stat text, which is
        // skipped here.
        if (after_name == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(after_name + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
    }
    std::vector<pid_t> found = {root};
    // Breadth-first walk: found grows while it is read by index, not by iterator, which push_back
    // would invalidate, so grandchildren are reached too. Root 100 with child 200, whose child is
    // 300, gives 100, 200, 300.
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == found[i]) {
                found.push_back(pid);
            }
        }
    }
    // The root itself is dropped; stop signals it through its process group instead.
    found.erase(found.begin());
    return found;
}

// With WNOHANG, waitpid returns 0 while the child runs and its pid once it has exited and been
// reaped; an error also counts as not ended.
bool server_has_ended(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// Port and address go into network byte order; port 0 lets bind pick a free port.
sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

RelaySshd::RelaySshd() : RelaySshd(Options{}) {}

// directory_ is declared before the other members, so the temporary folder exists before the body
// writes into it.
RelaySshd::RelaySshd(Options options)
    : user_(current_user()), real_ssh_(find_program("ssh", "/usr/bin/ssh")) {
    const std::string& dir = directory_.path();
    sshd_ = find_program("sshd", "/usr/sbin/sshd");
    make_key(dir + "/host_key");
    make_key(dir + "/client_key");
    // With accepts_client_key false the file is empty, so every public-key login is refused, and
    // password logins are switched off below.
    write_file(dir + "/authorized_keys",
               options.accepts_client_key ? read_file(dir + "/client_key.pub") : "");
    // The server's privilege separation needs this directory when it runs as root.
    ::mkdir("/run/sshd", 0755);

    // The port is chosen before anything is written, because the server configuration, the client
    // configuration and the known_hosts entry all carry it.
    port_ = free_loopback_port();
    std::ostringstream server;
    // StrictModes no skips sshd's ownership and permission checks on the temporary files; PidFile
    // none because the pid is kept from spawning; with PAM and passwords off, the client key is
    // the only way in.
    server << "Port " << port_ << "\n"
           << "ListenAddress 127.0.0.1\n"
           << "HostKey " << dir << "/host_key\n"
           << "AuthorizedKeysFile " << dir << "/authorized_keys\n"
           << "PidFile none\n"
           << "StrictModes no\n"
           << "UsePAM no\n"
           << "UseDNS no\n"
           << "PubkeyAuthentication yes\n"
           << "PasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\n"
           << "PermitRootLogin prohibit-password\n"
           << "AllowTcpForwarding yes\n"
           << "GatewayPorts no\n"
           // IPv4 only, so that a relay port taken on 127.0.0.1 makes the forward fail.
           << "AddressFamily inet\n"
           << "LogLevel VERBOSE\n";
    write_file(dir + "/sshd_config", server.str());

    // Verification stays on: the relay's real host key is the only one known, unless a test
    // wants another key on record or none.
    const std::string known_entry = "[127.0.0.1]:" + std::to_string(port_) + " ";
    switch (options.known_host_key) {
        case KnownHostKey::real:
            write_file(dir + "/known_hosts",
                       known_entry + public_key_without_comment(dir + "/host_key.pub") + "\n");
            break;
        case KnownHostKey::other:
            // A freshly made key that the server does not hold, so the client sees a recorded key
            // that differs from the one presented.
            make_key(dir + "/other_host_key");
            write_file(
                dir + "/known_hosts",
                known_entry + public_key_without_comment(dir + "/other_host_key.pub") + "\n");
            break;
        case KnownHostKey::none:
            // With nothing recorded, the client's own host-key checking decides what happens on
            // first contact.
            write_file(dir + "/known_hosts", "");
            break;
    }
    known_hosts_ = dir + "/known_hosts";
    std::ostringstream client;
    // Host * applies to every destination. GlobalKnownHostsFile /dev/null keeps the system's list
    // from vouching for the relay, and IdentitiesOnly stops other keys from being offered.
    client << "Host *\n"
           << "    Port " << port_ << "\n"
           << "    IdentityFile " << dir << "/client_key\n"
           << "    IdentitiesOnly yes\n"
           << "    UserKnownHostsFile " << dir << "/known_hosts\n"
           << "    GlobalKnownHostsFile /dev/null\n"
           << "    ConnectTimeout 10\n";
    client_config_ = dir + "/ssh_config";
    write_file(client_config_, client.str());

    // Runs last, since the server needs its configuration and the port written first.
    start();
}

void RelaySshd::start() {
    const std::string& dir = directory_.path();
    // sshd re-executes itself, so it wants its absolute path; -D: stay in the foreground,
    // -e: log to standard error, which goes to a file here.
    const std::string log_path = dir + "/sshd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending to the log keeps the earlier output when start runs again after stop.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error is made a copy of the log descriptor, so the -e output lands in the same
    // file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that the per-connection processes go with it at the end.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The group set just above takes effect only with this flag; with group 0 the child's pid
    // becomes its group id, which kill(-pid) targets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const std::string config = dir + "/sshd_config";
    std::vector<std::string> words = {sshd_, "-D", "-e", "-f", config};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    // argv needs writable char pointers and a null end; words owns the strings and outlives the
    // spawn.
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&server_pid_, sshd_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number, not -1, when it fails.
    if (spawned != 0) {
        server_pid_ = -1;
        throw std::runtime_error("relay fixture: cannot start sshd");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polling in 100 ms slices lets the loop notice between tries that the server has exited, as
    // with a rejected configuration, or that 15 seconds have passed.
    while (!wait_until_accepting(port_, std::chrono::milliseconds(100))) {
        if (server_has_ended(server_pid_) || std::chrono::steady_clock::now() > deadline) {
            // The log is read before the kill, so the exception carries sshd's own reason.
            const std::string log = server_log();
            ::kill(-server_pid_, SIGKILL);
            // Reaps the server so it leaves no zombie behind.
            waitpid(server_pid_, nullptr, 0);
            server_pid_ = -1;
            throw std::runtime_error("relay fixture: sshd did not come up:\n" + log);
        }
    }
}

// Does nothing while no server runs, with pid -1, so the destructor after an explicit stop does
// nothing more.
void RelaySshd::stop() {
    if (server_pid_ > 0) {
        // The connection processes are killed first, while sshd still lives; once it ends they
        // would be reparented and no longer found below it.
        for (const pid_t connection : descendants_of(server_pid_)) {
            ::kill(connection, SIGKILL);
        }
        ::kill(-server_pid_, SIGTERM);
        // Waits for the server to end before the same port is used again by start.
        waitpid(server_pid_, nullptr, 0);
        server_pid_ = -1;
    }
}

RelaySshd::~RelaySshd() {
    stop();
}

std::string RelaySshd::ssh_wrapper_body() const {
    // exec makes the client replace the wrapper shell, and "$@" passes the program's arguments
    // unchanged, so -F adds only the relay settings.
    return "exec '" + real_ssh_ + "' -F '" + client_config_ + "' \"$@\"";
}

std::string RelaySshd::known_hosts() const {
    return read_file(known_hosts_);
}

std::string RelaySshd::server_log() const {
    return read_file(directory_.path() + "/sshd.log");
}

// The socket listens but accept is never called, so connections complete in the kernel's queue of
// 16 and then get no answer.
SilentListener::SilentListener() : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (handle_ < 0 ||
        ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle_, 16) != 0 ||
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (handle_ >= 0) {
            ::close(handle_);
        }
        throw std::runtime_error("SilentListener: cannot listen on 127.0.0.1");
    }
    // Binding to port 0 let the kernel choose; getsockname reads the port it chose.
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    ::close(handle_);
}

// Binds to port 0 so the kernel picks an unused port, reads that port back, then closes the
// socket; nothing holds the port afterwards.
int free_loopback_port() {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    if (handle < 0) {
        throw std::runtime_error("free_loopback_port: no socket");
    }
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(handle);
        throw std::runtime_error("free_loopback_port: cannot bind");
    }
    ::close(handle);
    return ntohs(address.sin_port);
}

// Each try uses a new socket, and one try is always made, even when limit is zero. Tries are 50 ms
// apart, so a 100 ms limit gives about three. Failing to make a socket returns false at once.
bool wait_until_accepting(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
        if (handle < 0) {
            return false;
        }
        const sockaddr_in address = loopback_address(port);
        const bool connected =
            ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(handle);
        if (connected) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kestrova::testing

/*
 * Answers system questions for the rest of the program, with Windows and POSIX versions chosen at
 * compile time behind the same signatures. Paths, environment and host facts come through Qt where
 * it offers them and through system calls elsewhere. program_data_directory builds on
 * main_module_directory and environment_variable. The Windows job object and the Winsock start-up
 * are made once, on first use, and kept for the program's lifetime.
 */
#include "host/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kestrova::platform {

std::optional<std::string> find_executable(const std::string& name) {
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found.toStdString();
}

std::optional<std::string> environment_variable(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return qEnvironmentVariable(name).toStdString();
}

bool path_exists(const std::string& path) {
    std::error_code error;
    // The error-code overload reports failure through `error` instead of throwing, so an
    // unreadable path gives false rather than an exception.
    return std::filesystem::exists(std::filesystem::u8path(path), error) && !error;
}

std::string main_module_directory() {
    // With a Qt application object present, Qt's answer is used; before one exists, the fallbacks
    // below apply.
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath().toStdString();
    }
#ifndef _WIN32
    std::error_code error;
    // On Linux /proc/self/exe links to the running executable, so its parent is the program's
    // directory.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        return exe.parent_path().string();
    }
#endif
    // Last resort when nothing else answers; it is only right when the program was started from
    // its own directory.
    return std::filesystem::current_path().string();
}

std::string program_data_directory() {
    return program_data_directory(main_module_directory());
}

std::string program_data_directory(const std::string& program_directory) {
    // Only the Windows branch runs here; the /usr rule below never applies on Windows.
    if constexpr (is_windows) {
        const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!local.isEmpty()) {
            return local.toStdString() + "/kestrova-agent";
        }
        return program_directory;
    }
    // "/usr" and anything under "/usr/" count as system-owned, while "/usrlocal" does not.
    // Example: "/usr/bin" goes to the cache directory, but "/opt/kestrova" is returned as given.
    if (!(program_directory == "/usr" || program_directory.starts_with("/usr/"))) {
        return program_directory;
    }
    const auto cache = environment_variable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is no cache directory; the default under HOME applies.
    if (cache && cache->starts_with('/')) {
        return *cache + "/kestrova-agent";
    }
    const auto home = environment_variable("HOME");
    // Example: HOME unset or empty gives "/tmp/.cache/kestrova-agent"; HOME "/home/a" gives
    // "/home/a/.cache/kestrova-agent".
    return (home && !home->empty() ? *home : std::string("/tmp")) + "/.cache/kestrova-agent";
}

#ifdef _WIN32
bool can_bind_loopback_port(int port) {
    // Outside 1-65535 there is no port, so the answer is false without touching the network stack.
    if (port < 1 || port > 65535) {
        return false;
    }
    static std::once_flag started;
    // Winsock must be started before the first socket call; call_once does it a single time even
    // with concurrent callers.
    std::call_once(started, [] {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    const SOCKET socket_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle == INVALID_SOCKET) {
        throw std::system_error(WSAGetLastError(), std::system_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A successful bind means the port was free at that moment; the socket is closed before
    // returning, so the port may be taken again right after.
    const bool bound =
        ::bind(socket_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    closesocket(socket_handle);
    return bound;
}
#else
bool can_bind_loopback_port(int port) {
    if (port < 1 || port > 65535) {
        return false;
    }
    const int socket_handle = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_handle < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound =
        ::bind(socket_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket_handle);
    return bound;
}
#endif

#ifdef _WIN32
std::optional<std::string> decode_console_code_page(const std::string& bytes) {
    if (bytes.empty()) {
        // MultiByteToWideChar reports zero for empty input, which would read as failure, so empty
        // text is answered directly.
        return std::string();
    }
    const int input_size = static_cast<int>(bytes.size());
    // The first call only measures the wide length; MB_ERR_INVALID_CHARS makes bytes that are
    // invalid in the OEM page fail instead of being replaced.
    const int wide_size =
        MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, bytes.data(), input_size, nullptr, 0);
    if (wide_size <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, bytes.data(), input_size, wide.data(),
                        wide_size);
    return QString::fromStdWString(wide).toStdString();
}

void end_with_this_program(long long process_id) {
    // One job for the program's lifetime; its handle is never closed, so the system closes it
    // when the program ends and then kills every child in it.
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        }
        return created;
    }();
    // Without a job there is nothing to join, and a non-positive id names no child.
    if (job == nullptr || process_id <= 0) {
        return;
    }
    // These are the access rights AssignProcessToJobObject needs on the child's handle; the handle
    // is closed right after, while membership in the job remains.
    const HANDLE child =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(process_id));
    if (child != nullptr) {
        AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }
}

void allow_to_come_to_front(long long process_id) {
    if (process_id > 0) {
        AllowSetForegroundWindow(static_cast<DWORD>(process_id));
    }
}
#else
std::optional<std::string> decode_console_code_page(const std::string& bytes) {
    // Stateless decoding treats a UTF-8 sequence cut off at the end as an error, so truncated
    // output is rejected rather than kept.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(QByteArray::fromStdString(bytes));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text.toStdString();
}

// The parameter is unnamed since nothing is done here; the tie to this program happens elsewhere.
void end_with_this_program(long long) {}

void allow_to_come_to_front(long long) {}
#endif

const char* text_line_ending() {
    return is_windows ? "\r\n" : "\n";
}

std::optional<std::string> operating_system_description() {
#ifdef _WIN32
    const QString type = QSysInfo::productType();
    const QString version = QSysInfo::productVersion();
    const QString kernel = QSysInfo::kernelVersion();
    if (type.isEmpty() || version.isEmpty()) {
        return std::nullopt;
    }
    // Example: version "10" and kernel "10.0.19045" give "Windows-10-10.0.19045"; the product type
    // is only checked, not printed.
    return QStringLiteral("Windows-%1-%2").arg(version, kernel).toStdString();
#else
    utsname names{};
    if (uname(&names) != 0) {
        return std::nullopt;
    }
    // Example on Linux: "Linux-" followed by the kernel release and the kernel's build version
    // string.
    return std::string(names.sysname) + "-" + names.release + "-" + names.version;
#endif
}

std::string platform_identifier() {
#ifdef _WIN32
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::optional<std::string> host_name() {
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name.toStdString();
}

}  // namespace kestrova::platform

// kestrova-devbackend: a local stand-in for the marketplace backend, for development and demos.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

#include "devbackend/demo_account.h"
#include "devbackend/dev_server.h"

namespace {

// Values used when a flag is absent; the demo owner's credentials default to those in
// demo_account.
struct Options {
    int port = 8000;
    std::string demo_email = kestrova::devbackend::demo_account::email;
    std::string demo_password = kestrova::devbackend::demo_account::password;
    std::string list_shape;              // empty: each endpoint keeps its own
    double access_lifetime_seconds = 0;  // 0: access tokens never expire
    bool quiet = false;
};

const char* const usage =
    "Usage: kestrova-devbackend [--port N] [--demo-email E] [--demo-password P]\n"
    "                           [--list-shape array|results] [--access-token-lifetime S]\n"
    "                           [--quiet]\n"
    "Serves the marketplace API on http://127.0.0.1:N/api (default port 8000) and the admin\n"
    "interface on http://127.0.0.1:N/admin/. State lives in memory only. Access tokens are\n"
    "refused S seconds after they were given (default: never); /api/auth/refresh/ renews them.\n";

// Returns false after printing help, so main exits 0. It throws for an unknown flag or a missing
// value, and stoi and stod throw their own exceptions for non-numbers. main prints the message and
// usage for any of these and exits 2. A flag given twice keeps its last value.
bool parse_options(int argc, char** argv, Options& options) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // Advances index past the value it returns, so the loop does not treat the value as a
        // flag. A flag given as the last argument throws instead of reading past argv.
        const auto value = [&]() -> std::string {
            if (index + 1 >= argc) {
                throw std::invalid_argument(argument + " needs a value");
            }
            return argv[++index];
        };
        if (argument == "--port") {
            // stoi reads a leading number and ignores trailing text, so "80x" gives 80. The range
            // is checked after the loop.
            options.port = std::stoi(value());
        } else if (argument == "--demo-email") {
            options.demo_email = value();
        } else if (argument == "--demo-password") {
            options.demo_password = value();
        } else if (argument == "--list-shape") {
            options.list_shape = value();
        } else if (argument == "--access-token-lifetime") {
            options.access_lifetime_seconds = std::stod(value());
            // Only positive values are accepted, since 0 in Options means tokens never expire.
            if (options.access_lifetime_seconds <= 0) {
                throw std::invalid_argument("--access-token-lifetime must be above 0");
            }
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return false;
        } else {
            throw std::invalid_argument("unknown option " + argument);
        }
    }
    // 0 is allowed here and means any free port, which bind() picks.
    if (options.port < 0 || options.port > 65535) {
        throw std::invalid_argument("--port must be 0 to 65535");
    }
    return true;
}

// Local wall-clock time as HH:MM:SS. The 16-byte buffer holds the eight characters and the
// terminator.
std::string clock_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrova::devbackend;
    Options options;
    try {
        if (!parse_options(argc, argv, options)) {
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << "kestrova-devbackend: " << error.what() << "\n" << usage;
        return 2;
    }

    // Stop on Ctrl+C or SIGTERM: block them in every thread and wait for them here.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Server threads log through this mutex while main prints the banner, so lines do not
    // interleave.
    std::mutex output;
    DevServer::RequestLog log;
    if (!options.quiet) {
        // Captures output by reference. server is declared after output and is destroyed first, so
        // the reference outlives every handler thread.
        log = [&output](const std::string& line) {
            std::lock_guard lock(output);
            std::cout << "[devbackend " << clock_time() << "] " << line << std::endl;
        };
    }
    DevServer server(log);
    try {
        // One flag sets the same shape on all three list endpoints.
        if (!options.list_shape.empty()) {
            const auto shape = list_shape_from(options.list_shape);
            if (!shape) {
                throw std::invalid_argument("--list-shape is 'array' or 'results'");
            }
            for (auto endpoint :
                 {ListEndpoint::gpus, ListEndpoint::pending, ListEndpoint::sessions}) {
                server.marketplace().set_list_shape(endpoint, *shape);
            }
        }
        if (options.access_lifetime_seconds > 0) {
            // Seconds become whole milliseconds with the fraction truncated: 1.5 gives 1500 ms.
            server.marketplace().set_access_token_lifetime(std::chrono::milliseconds(
                static_cast<long long>(options.access_lifetime_seconds * 1000.0)));
        }
        // with_host is true, so the owner always gets a host id, which the banner dereferences.
        const auto demo =
            server.marketplace().create_owner(options.demo_email, options.demo_password, true);
        // Binding comes after the state is configured, so the first request already sees the
        // chosen shapes and lifetime.
        const int port = server.bind(options.port);
        server.serve_in_background();
        {
            std::lock_guard lock(output);
            std::cout << "Kestrova development backend\n"
                      << "  API:    http://127.0.0.1:" << port << "/api\n"
                      << "  Admin:  http://127.0.0.1:" << port << "/admin/\n"
                      << "  Demo owner (host id " << *demo.host_id << "): " << options.demo_email
                      << " / " << options.demo_password << "\n"
                      << "Ready." << std::endl;
        }
    } catch (const std::exception& error) {
        std::cerr << "kestrova-devbackend: " << error.what() << std::endl;
        return 1;
    }

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; stop() then ends listening and joins the server
    // thread.
    sigwait(&stop_signals, &received);
    server.stop();
    return 0;
}

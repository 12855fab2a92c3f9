#include "tests/detection/https_test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "host/process_runner.h"

namespace kestrova::testing {
namespace {

// Runs openssl under a 60 s limit. On any nonzero exit it throws with the command text and
// openssl's standard error, so a broken certificate step stops test setup at once.
void run_openssl(const process::Command& arguments) {
    process::Command command = {"openssl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(60);
    const auto result = process::run(command, options);
    if (result.exit_code != 0) {
        throw std::runtime_error(process::command_text(command) + ": " + result.standard_error);
    }
}

}  // namespace

TestCertificates::TestCertificates() {
    const std::string dir = directory_.path();
    // Options for a new P-256 key written without a passphrase (-nodes); the CA and the server
    // request share them.
    const process::Command ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes"};
    process::Command make_ca = {"req",     "-x509",
                                "-days",   "2",
                                "-subj",   "/CN=Kestrova Test CA",
                                "-addext", "basicConstraints=critical,CA:TRUE",
                                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                                "-keyout", dir + "/ca.key",
                                "-out",    dir + "/ca.pem"};
    // Position 2 is just after "req -x509"; the request below inserts at 1, just after "req".
    make_ca.insert(make_ca.begin() + 2, ec_key.begin(), ec_key.end());
    run_openssl(make_ca);

    process::Command make_request = {"req",
                                     "-subj",
                                     "/CN=127.0.0.1",
                                     "-keyout",
                                     dir + "/server.key",
                                     "-out",
                                     dir + "/server.csr"};
    make_request.insert(make_request.begin() + 1, ec_key.begin(), ec_key.end());
    run_openssl(make_request);

    {
        // The stream lives in its own block, so it is closed and the file flushed before openssl
        // reads it in the next step.
        std::ofstream extensions(dir + "/server.ext");
        extensions << "subjectAltName=IP:127.0.0.1\n"
                   << "basicConstraints=CA:FALSE\n"
                   << "extendedKeyUsage=serverAuth\n";
    }
    // -CAcreateserial creates the serial file that signing with the CA needs on first use.
    run_openssl({"x509", "-req", "-days", "2", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem",
                 "-CAkey", dir + "/ca.key", "-CAcreateserial", "-extfile", dir + "/server.ext",
                 "-out", dir + "/server.pem"});
}

HttpsTestService::HttpsTestService(const TestCertificates& certificates, std::string path,
                                   Reply reply)
    : server_(std::make_unique<httplib::SSLServer>(certificates.certificate_file().c_str(),
                                                   certificates.key_file().c_str())) {
    if (!server_->is_valid()) {
        throw std::runtime_error("cannot set up the HTTPS test service");
    }
    // Every path is routed to this one handler, so each request is recorded and unknown paths are
    // answered 404 by hand.
    server_->Get(".*",
                 [this, path, reply](const httplib::Request& request, httplib::Response& response) {
                     {
                         std::lock_guard lock(mutex_);
                         // Recorded before the delay and under the mutex, since handlers run on
                         // server threads while received() may read from the test thread.
                         received_.push_back({request.path, request.has_header("Authorization")});
                     }
                     const auto until = std::chrono::steady_clock::now() +
                                        std::chrono::duration<double>(reply.delay_seconds);
                     // Waits in 20 ms steps, so a long delay ends early once the destructor sets
                     // stopping_. With delay_seconds 0 the loop body never runs.
                     while (std::chrono::steady_clock::now() < until && !stopping_) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     }
                     // A wrong path still waits out the delay, then gets a 404 with no body.
                     if (request.path != path) {
                         response.status = 404;
                         return;
                     }
                     response.status = reply.status;
                     response.set_content(reply.body, "application/json");
                 });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind the HTTPS test service");
    }
    // listen_after_bind blocks until stop(). listening_ended_ lets the destructor's wait end even
    // when the loop finished without ever running.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listening_ended_ = true;
    });
}

HttpsTestService::~HttpsTestService() {
    // Set first, so handlers still in their delay loop return within about 20 ms.
    stopping_ = true;
    // stop() only acts on a running server; the accept loop may not have begun yet.
    while (!server_->is_running() && !listening_ended_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_->stop();
    thread_.join();
}

std::string HttpsTestService::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpsTestService::Received> HttpsTestService::received() const {
    // Returns a copy taken under the lock, since the handler may append meanwhile.
    std::lock_guard lock(mutex_);
    return received_;
}

std::string unreachable_base_url() {
    // Bind a port, then let it go: nothing listens there for the rest of the test.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system for a free one, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(sock);
    return "https://127.0.0.1:" + std::to_string(port);
}

}  // namespace kestrova::testing

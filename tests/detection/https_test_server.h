#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_programs.h"

namespace httplib {
class SSLServer;
}

namespace kestrova::testing {

// A throw-away certificate authority and a server certificate for 127.0.0.1 signed by it, made
// with the openssl command when the object is built.
class TestCertificates {
  public:
    TestCertificates();
    std::string ca_file() const { return directory_.path() + "/ca.pem"; }
    std::string certificate_file() const { return directory_.path() + "/server.pem"; }
    std::string key_file() const { return directory_.path() + "/server.key"; }

  private:
    TemporaryDirectory directory_;
};

// One HTTPS service on 127.0.0.1 that answers GET requests for one path with a set reply and
// 404 for every other path, recording what it received.
class HttpsTestService {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        double delay_seconds = 0;
    };
    struct Received {
        std::string path;
        bool had_authorization = false;
    };

    HttpsTestService(const TestCertificates& certificates, std::string path, Reply reply);
    ~HttpsTestService();
    HttpsTestService(const HttpsTestService&) = delete;
    HttpsTestService& operator=(const HttpsTestService&) = delete;

    // "https://127.0.0.1:{port}", no path.
    std::string base_url() const;
    std::vector<Received> received() const;

  private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_ended_{false};
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

// A base URL on 127.0.0.1 where nothing listens: every request to it fails to connect.
std::string unreachable_base_url();

}  // namespace kestrova::testing

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devbackend/marketplace.h"
#include "devbackend/request_journal.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kestrova::devbackend {

// The development backend's HTTP server: the API under /api, the admin interface under /admin.
// It listens on the loopback address only.
class DevServer {
  public:
    // Receives one line per request handled (method, target, status; never bodies or headers).
    using RequestLog = std::function<void(const std::string& line)>;

    explicit DevServer(RequestLog log = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and returns the port. Throws std::runtime_error.
    int bind(int port);
    // Serves until stop(); bind first.
    void serve();
    // Serves on a thread of its own until stop() or destruction.
    void serve_in_background();
    void stop();

    int port() const { return port_; }
    Marketplace& marketplace() { return marketplace_; }
    RequestJournal& journal() { return journal_; }

  private:
    void handle(const httplib::Request& request, httplib::Response& response);

    Marketplace marketplace_;
    RequestJournal journal_;
    RequestLog log_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace kestrova::devbackend

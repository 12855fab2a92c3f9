#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::testing {

// A TCP proxy on 127.0.0.1 in front of a local HTTP server that can hold back one request: once
// armed, the next request whose bytes contain `needle` is forwarded only after `delay`.
// Lets a test land an action in the middle of a backend call.
class StallingProxy {
  public:
    explicit StallingProxy(int upstream_port);
    ~StallingProxy();
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    int port() const { return port_; }
    void stall_next(const std::string& needle, std::chrono::milliseconds delay);
    // While cut off, the proxy is a network that is down: every connection, open or new, is
    // closed without a word from the server.
    void cut_off(bool down) { cut_off_ = down; }
    // Set once the armed request has arrived (and is being held).
    bool stalling() const { return stalling_; }

  private:
    void accept_loop();
    void serve(int client);
    bool take_stall(const std::string& head, std::chrono::milliseconds& delay);

    int upstream_port_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> closing_{false};
    std::atomic<bool> stalling_{false};
    std::atomic<bool> cut_off_{false};
    std::mutex mutex_;
    std::string needle_;
    std::chrono::milliseconds delay_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

}  // namespace kestrova::testing

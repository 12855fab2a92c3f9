#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/stop_signal.h"
#include "host/relay_tunnel.h"

namespace kestrova::agent {

// How a watched tunnel comes back: the first restart waits `first_delay`, each further one in a
// row twice as long, up to `longest_delay`; a tunnel that has run for `healthy_after` starts the
// count again.
struct HealTiming {
    std::chrono::milliseconds poll{250};
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds longest_delay{60000};
    std::chrono::milliseconds healthy_after{10000};
};

// The relay tunnel of one session. Once watched, an ssh that has ended (relay restart, network
// drop, a killed process) is started again with back-off until the watch ends. Safe to use from
// several threads.
class SupervisedTunnel {
  public:
    using Start = std::function<host::TunnelHandle()>;
    using Log = std::function<void(const std::string&)>;

    // `first` may be empty (no ssh could be started); `start` opens the same tunnel again.
    SupervisedTunnel(std::string session_id, host::TunnelHandle first, Start start, Log log,
                     HealTiming timing = {});
    ~SupervisedTunnel();
    SupervisedTunnel(const SupervisedTunnel&) = delete;
    SupervisedTunnel& operator=(const SupervisedTunnel&) = delete;

    // Alive: an ssh runs right now.
    bool alive();
    bool has_process();
    // Starts healing on a thread of its own; no effect once the tunnel was terminated.
    // Throws std::system_error when no thread can be started.
    void watch();
    // Ends the watch first (waiting for it), then the ssh; nothing is restarted afterwards.
    void terminate();

  private:
    void watch_loop();
    host::TunnelHandle current();

    std::string session_id_;
    Start start_;
    Log log_;
    HealTiming timing_;
    std::mutex mutex_;
    host::TunnelHandle handle_;
    bool terminated_ = false;
    StopSignal watch_stop_;
    std::mutex join_mutex_;  // terminate() may run on two threads at once
    std::thread watcher_;
};

}  // namespace kestrova::agent

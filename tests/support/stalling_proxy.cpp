/*
 * Forwards TCP connections from a loopback port to a local server, one thread per connection, and
 * can delay the first request that contains an armed substring. The constructor binds a listener
 * and starts the accept thread, and each accepted socket gets a thread running serve, which relays
 * bytes both ways with poll. stall_next arms needle and delay under the mutex; take_stall disarms
 * them on the first match and sets stalling_. cut_off makes serve drop connections. The destructor
 * sets closing_, shuts down the listener so accept fails, and joins every thread.
 */
#include "tests/support/stalling_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/relay_sshd.h"

namespace kestrova::testing {
namespace {

// send may write fewer bytes than asked, so it loops. MSG_NOSIGNAL turns a peer that has closed
// into an error instead of SIGPIPE.
bool send_all(int socket_handle, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket_handle, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

}  // namespace

StallingProxy::StallingProxy(int upstream_port) : upstream_port_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("stalling proxy: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after port_ is set, because serve reads port_ to rewrite Host
    // headers.
    acceptor_ = std::thread([this] { accept_loop(); });
}

StallingProxy::~StallingProxy() {
    // closing_ is set before the shutdown, so accept_loop returns when its failing accept wakes
    // it.
    closing_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The acceptor is joined first, so connections_ no longer grows while it is walked; each
    // connection thread leaves within one poll timeout once closing_ is set.
    acceptor_.join();
    for (auto& connection : connections_) {
        connection.join();
    }
}

void StallingProxy::stall_next(const std::string& needle, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    needle_ = needle;
    delay_ = delay;
    // Arming again also clears stalling_, so a test can wait for the new stall.
    stalling_ = false;
}

bool StallingProxy::take_stall(const std::string& head, std::chrono::milliseconds& delay) {
    std::lock_guard lock(mutex_);
    // An empty needle means nothing is armed. Matching is done within the bytes of a single read.
    if (needle_.empty() || head.find(needle_) == std::string::npos) {
        return false;
    }
    // Clearing the needle makes the stall happen once; later matching requests pass straight
    // through.
    needle_.clear();
    delay = delay_;
    stalling_ = true;
    return true;
}

void StallingProxy::accept_loop() {
    while (!closing_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

void StallingProxy::serve(int client) {
    // A connection accepted while cut off is closed before any upstream connection is made.
    if (cut_off_) {
        ::close(client);
        return;
    }
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback_address(upstream_port_);
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (upstream >= 0) {
            ::close(upstream);
        }
        return;
    }
    char buffer[16384];
    // The 200 ms timeout makes an idle loop re-check closing_ and cut_off_, so cutting off also
    // ends open connections within about that long.
    pollfd sockets[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!closing_ && !cut_off_) {
        if (::poll(sockets, 2, 200) < 0) {
            break;
        }
        bool open = true;
        for (int side = 0; side < 2 && open; ++side) {
            // A hangup or error also leads to recv, which then returns 0 or less and ends the
            // relay.
            if ((sockets[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::recv(sockets[side].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                open = false;
                break;
            }
            std::string bytes(buffer, static_cast<size_t>(got));
            std::chrono::milliseconds delay{0};
            // Side 0 is the client: only bytes going to the server are rewritten and stalled.
            if (side == 0) {
                // As a reverse proxy does: the server answers only requests addressed to itself.
                const std::string own_host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
                if (const auto at = bytes.find(own_host); at != std::string::npos) {
                    bytes.replace(at, own_host.size(),
                                  "Host: 127.0.0.1:" + std::to_string(upstream_port_) + "\r\n");
                }
                if (take_stall(bytes, delay)) {
                    // The bytes are held while only this connection's thread sleeps; other
                    // connections keep flowing.
                    std::this_thread::sleep_for(delay);
                }
            }
            open = send_all(sockets[1 - side].fd, bytes.data(), static_cast<ssize_t>(bytes.size()));
        }
        if (!open) {
            break;
        }
    }
    ::close(client);
    ::close(upstream);
}

}  // namespace kestrova::testing

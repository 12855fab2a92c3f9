/*
 * Turns each request the httplib server receives into a DevRequest, checks it against the Host and
 * Content-Type guards, and routes it by its first path segment to the API or admin handlers, which
 * share this server's Marketplace and RequestJournal. The constructor registers one handler for
 * every method and path. bind() must come before serve() or serve_in_background(). handle() reads
 * port_ for the Host check, so requests must name the port bound there. stop() ends listening and
 * joins the background thread, and the destructor calls it.
 */
#include "devbackend/dev_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "devbackend/request_guard.h"
#include "devbackend/routes.h"

namespace kestrova::devbackend {
namespace {

// Matches every decoded path, line feeds included; routing happens on the raw target.
const char* const any_path = R"([\s\S]*)";

// Copies method, headers and body as they are; parse_target fills the remaining fields from the
// raw request target, not from httplib's decoded path.
DevRequest to_dev_request(const httplib::Request& request) {
    DevRequest dev;
    dev.method = request.method;
    parse_target(request.target, dev);
    // Headers are copied one by one, so repeated headers stay as separate entries.
    for (const auto& [name, value] : request.headers) {
        dev.headers.emplace_back(name, value);
    }
    // httplib adds these of its own; they were not sent by the client.
    std::erase_if(dev.headers, [](const auto& header) {
        return header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" ||
               header.first == "LOCAL_ADDR" || header.first == "LOCAL_PORT";
    });
    dev.body = request.body;
    return dev;
}

}  // namespace

DevServer::DevServer(RequestLog log)
    : log_(std::move(log)), server_(std::make_unique<httplib::Server>()) {
    // All five methods share one handler on any_path, so httplib never chooses a route or answers
    // 404 itself; handle() decides every reply.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_->Get(any_path, handler);
    server_->Post(any_path, handler);
    server_->Put(any_path, handler);
    server_->Patch(any_path, handler);
    server_->Delete(any_path, handler);
    // Runs before httplib reads a body. A body-carrying method with neither Content-Length nor
    // Transfer-Encoding is answered here with an empty body. Returning Handled skips the normal
    // route and its body read.
    server_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            const bool may_carry_body =
                request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
            if (may_carry_body && !request.has_header("Content-Length") &&
                !request.has_header("Transfer-Encoding")) {
                // A POST without a body (as `curl -X POST` sends it): answer at once instead of
                // waiting for a body that never comes.
                handle(request, response);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
}

// The guards run in order: the Host check first, giving 403 for every section; then JSON
// Content-Type for admin changes, giving 415, with GET exempt; then dispatch. Only /api requests
// can get a canned override and are recorded in the journal. Any std::exception becomes a 500
// whose body carries its message.
void DevServer::handle(const httplib::Request& request, httplib::Response& response) {
    const std::string received_at = iso_time_now();
    DevRequest dev = to_dev_request(request);
    // With no segments the section is empty, which falls through to the 404 branch.
    const std::string section = dev.segments.empty() ? "" : dev.segments.front();
    DevReply reply;
    try {
        if (!names_this_server(dev.header("Host"), port_)) {
            reply = DevReply::detail(
                403, "Forbidden: the Host header must be 127.0.0.1 or localhost with port " +
                         std::to_string(port_) + ".");
        } else if (section == "admin" && dev.method != "GET" &&
                   !is_json_content_type(dev.header("Content-Type"))) {
            reply = DevReply::detail(415, "Admin changes need 'Content-Type: application/json'.");
        } else if (section == "api") {
            // A queued override replaces the real answer, and handle_api does not run for that
            // request.
            auto canned = journal_.take_override(dev);
            reply = canned ? *canned : handle_api(marketplace_, dev);
            journal_.record(dev, received_at, reply.status);
        } else if (section == "admin") {
            reply = handle_admin(marketplace_, journal_, dev);
        } else {
            reply = DevReply::detail(
                404, "Not found. The API is under /api/, the admin interface under /admin/.");
        }
    } catch (const std::exception& error) {
        reply = DevReply::detail(500, std::string("Internal error: ") + error.what());
    }
    response.status = reply.status;
    if (!reply.location.empty()) {
        response.set_header("Location", reply.location);
    }
    response.set_content(reply.body, reply.content_type);
    // log_ is empty when no logger was given, and then nothing is written.
    if (log_) {
        log_(dev.method + " " + dev.target + " -> " + std::to_string(reply.status));
    }
}

DevServer::~DevServer() {
    stop();
}

int DevServer::bind(int port) {
    const char* host = "127.0.0.1";
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
    } else if (server_->bind_to_port(host, port)) {
        port_ = port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0) {
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 " (is the port in use?)");
    }
    return port_;
}

void DevServer::serve() {
    server_->listen_after_bind();
}

// The flag is shared rather than owned by this frame, so the thread can still set it after the
// wait loop ends. It also lets the loop end when listen_after_bind returns without ever running.
void DevServer::serve_in_background() {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, finished] {
        serve();
        *finished = true;
    });
    // The socket already accepts connections; wait so that an early stop() is not missed.
    while (!server_->is_running() && !*finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The destructor calls this again after an explicit stop(); the second call finds no joinable
// thread.
void DevServer::stop() {
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace kestrova::devbackend

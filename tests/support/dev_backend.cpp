/*
 * Runs a development server in the background on a port the system picks, and wraps its admin
 * endpoints as JSON calls for tests. Every admin helper goes through admin(), which builds the URL
 * from base_url() and adds a JSON content type for anything but GET. admin() also turns any status
 * of 400 or above into std::runtime_error. sign_in instead uses the public API under api_base()
 * and returns the access token. The server lives as long as the object, and the destructor stops
 * it.
 */
#include "tests/support/dev_backend.h"

#include <stdexcept>

#include "backend/http_client.h"
#include "devbackend/dev_server.h"

namespace kestrova::testing {

DevBackend::DevBackend() : server_(std::make_unique<devbackend::DevServer>()) {
    // Port 0 asks the system for a free port, and port() reports the one actually bound. Binding
    // therefore has to happen before any URL is built.
    server_->bind(0);
    server_->serve_in_background();
}

DevBackend::~DevBackend() {
    server_->stop();
}

int DevBackend::port() const {
    return server_->port();
}

std::string DevBackend::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

std::string DevBackend::api_base() const {
    return base_url() + "/api";
}

nlohmann::json DevBackend::admin(const std::string& method, const std::string& path,
                                 const nlohmann::json& body) {
    http::Request request;
    request.method = method;
    request.url = base_url() + path;
    request.time_limit_seconds = 10;
    // The backend takes admin changes only as JSON, also those without a body.
    if (method != "GET") {
        request.headers.emplace_back("Content-Type", "application/json");
    }
    // A null body (the default) sends no body at all, while POST, PUT and DELETE still carry the
    // JSON content type.
    if (!body.is_null()) {
        request.body = body.dump();
    }
    const http::Response response = http::perform(request);
    if (response.status >= 400) {
        throw std::runtime_error(method + " " + path + ": " + http::status_error_text(response) +
                                 ": " + response.body);
    }
    // An empty reply becomes JSON null instead of a parse error. A non-empty reply that is not
    // JSON makes parse throw.
    return response.body.empty() ? nlohmann::json() : nlohmann::json::parse(response.body);
}

nlohmann::json DevBackend::create_owner(const std::string& email, const std::string& password,
                                        bool with_host) {
    return admin("POST", "/admin/owners",
                 {{"email", email}, {"password", password}, {"host", with_host}});
}

nlohmann::json DevBackend::register_gpu(const nlohmann::json& fields) {
    return admin("POST", "/admin/gpus", fields);
}

nlohmann::json DevBackend::book_session(const nlohmann::json& fields) {
    return admin("POST", "/admin/sessions", fields);
}

nlohmann::json DevBackend::complete_session(const std::string& session_id) {
    // The id is encoded as one path segment, so a '/' inside it cannot reach a different admin
    // route.
    return admin("POST", "/admin/sessions/" + http::encode_path_segment(session_id) + "/complete");
}

nlohmann::json DevBackend::session(const std::string& session_id) {
    return admin("GET", "/admin/sessions/" + http::encode_path_segment(session_id));
}

nlohmann::json DevBackend::sessions() {
    return admin("GET", "/admin/sessions");
}

nlohmann::json DevBackend::requests() {
    return admin("GET", "/admin/requests");
}

nlohmann::json DevBackend::requests_to(const std::string& path) {
    nlohmann::json matching = nlohmann::json::array();
    // Fetches the whole request log once and filters it here. The comparison is exact, so
    // "/api/gpus" does not match "/api/gpus/".
    for (const auto& entry : requests()) {
        if (entry["path"] == path) {
            matching.push_back(entry);
        }
    }
    return matching;
}

void DevBackend::clear_requests() {
    admin("DELETE", "/admin/requests");
}

void DevBackend::set_list_shape(const std::string& endpoint, const std::string& shape) {
    admin("PUT", "/admin/list_shapes", {{"endpoint", endpoint}, {"shape", shape}});
}

void DevBackend::plant_reply(const std::string& method, const std::string& path, int status,
                             const std::string& body, int times, const std::string& content_type) {
    admin("POST", "/admin/overrides",
          {{"method", method},
           {"path", path},
           {"status", status},
           {"body", body},
           {"times", times},
           {"content_type", content_type}});
}

void DevBackend::clear_planted_replies() {
    admin("DELETE", "/admin/overrides");
}

void DevBackend::set_access_token_lifetime(std::optional<double> seconds) {
    admin("PUT", "/admin/tokens",
          {{"access_lifetime_seconds", seconds ? nlohmann::json(*seconds) : nlohmann::json()}});
}

void DevBackend::expire_tokens(bool refresh_too) {
    admin("POST", "/admin/tokens/expire", {{"refresh", refresh_too}});
}

std::string DevBackend::sign_in(const std::string& email, const std::string& password) {
    http::Request request;
    request.method = "POST";
    request.url = api_base() + "/auth/login/";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = nlohmann::json{{"email", email}, {"password", password}}.dump();
    request.time_limit_seconds = 10;
    const http::Response response = http::perform(request);
    // Only 200 counts as signed in here, unlike admin(), which accepts any status below 400.
    if (response.status != 200) {
        throw std::runtime_error("sign-in refused: " + response.body);
    }
    // at() throws when the reply has no "access" field.
    return nlohmann::json::parse(response.body).at("access").get<std::string>();
}

}  // namespace kestrova::testing

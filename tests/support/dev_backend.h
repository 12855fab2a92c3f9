#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrova::devbackend {
class DevServer;
}

namespace kestrova::testing {

// A fresh development backend on a free loopback port for as long as the object lives, with its
// admin calls. The agent under test talks to `api_base()` over real HTTP.
class DevBackend {
  public:
    DevBackend();
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    int port() const;
    std::string base_url() const;  // http://127.0.0.1:{port}
    std::string api_base() const;  // http://127.0.0.1:{port}/api, as the controller wants it

    // ---- Admin calls; each throws std::runtime_error when the backend refuses it ----
    // The new owner as {email, host_id}; host_id is null without a host profile.
    nlohmann::json create_owner(const std::string& email, const std::string& password,
                                bool with_host = true);
    // Registers a GPU for the host named by `email` or `host` among the fields.
    nlohmann::json register_gpu(const nlohmann::json& fields);
    // Books a session for the host named by `email` or `host`; see the admin index for fields.
    nlohmann::json book_session(const nlohmann::json& fields);
    nlohmann::json complete_session(const std::string& session_id);
    nlohmann::json session(const std::string& session_id);  // with password, reports, metrics
    nlohmann::json sessions();
    // Every API request received, oldest first: time, method, target, path, query, headers,
    // body, json (the body parsed, or null) and the status answered.
    nlohmann::json requests();
    // Only those whose raw path (the target up to "?") equals `path`, e.g. "/api/gpus/".
    nlohmann::json requests_to(const std::string& path);
    void clear_requests();
    // endpoint: "gpus", "pending", "sessions" or "all"; shape: "array" or "results".
    void set_list_shape(const std::string& endpoint, const std::string& shape);
    // API requests with this method and raw path get this reply instead (`times` replies, or
    // until cleared when -1).
    void plant_reply(const std::string& method, const std::string& path, int status,
                     const std::string& body, int times = -1,
                     const std::string& content_type = "application/json");
    void clear_planted_replies();

    // Access tokens are refused `seconds` after they were given; nothing: never.
    void set_access_token_lifetime(std::optional<double> seconds);
    // Every access token given so far (and with `refresh_too` every refresh token) is refused.
    void expire_tokens(bool refresh_too = false);

    // Signs in through the API and gives the access token.
    std::string sign_in(const std::string& email, const std::string& password);

    // Any admin call: method, path under /admin (e.g. "/admin/gpus"), JSON body or null.
    nlohmann::json admin(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);

  private:
    std::unique_ptr<devbackend::DevServer> server_;
};

}  // namespace kestrova::testing

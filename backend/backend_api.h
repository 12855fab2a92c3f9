#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http_client.h"
#include "backend/session_record.h"
#include "host/gpu_telemetry.h"

namespace kestrova::backend {

// How a call treats the response status.
enum class StatusRule {
    not_tested,        // neither status nor body is looked at
    tested,            // 400..599 fails with the status-error text
    tested_with_body,  // as tested, with ": {response body}" appended to the text
};

// One backend call, described as data. Paths begin and end with "/"; "{id}" marks the session id.
struct CallSpec {
    std::string_view method;
    std::string_view path;
    // Names of the query parameters, in the order they are sent; empty names are unused.
    std::array<std::string_view, 2> query;
    bool sends_body;
    // Bounds the connection attempt and each wait for data; none means `unbounded_wait_seconds`.
    std::optional<long> time_limit_seconds;
    StatusRule status;
    bool reads_response;  // parse the body as JSON and hand it back
    bool authorised;      // carries the bearer header
};

// The bound given to the calls that have no time limit of their own: long enough for any live
// backend, short enough that a dead connection cannot hold a thread for ever.
inline constexpr long unbounded_wait_seconds = 120;

namespace calls {
// clang-format off
//                                                 method  path                                       query               body   limit         status                        reads  token
inline constexpr CallSpec sign_in                 {"POST", "/auth/login/",                            {},                 true,  15,           StatusRule::tested_with_body, true,  false};
inline constexpr CallSpec host_profile            {"GET",  "/hosts/",                                 {},                 false, 15,           StatusRule::tested,           true,  true};
inline constexpr CallSpec gpu_list                {"GET",  "/gpus/",                                  {"host"},           false, std::nullopt, StatusRule::tested,           true,  true};
inline constexpr CallSpec gpu_registration        {"POST", "/gpus/",                                  {},                 true,  20,           StatusRule::tested_with_body, true,  true};
inline constexpr CallSpec pending_sessions        {"GET",  "/sessions/pending_for_host/",             {},                 false, 20,           StatusRule::tested,           true,  true};
inline constexpr CallSpec connection_status_report{"POST", "/sessions/{id}/update_connection_status/", {},                 true,  10,           StatusRule::not_tested,       false, true};
inline constexpr CallSpec mark_started            {"POST", "/sessions/{id}/mark_started/",            {},                 true,  15,           StatusRule::tested,           false, true};
inline constexpr CallSpec gpu_metrics             {"POST", "/sessions/{id}/update_gpu_metrics/",      {},                 true,  std::nullopt, StatusRule::tested,           false, true};
inline constexpr CallSpec completed_sessions      {"GET",  "/sessions/",                              {"host", "status"}, false, std::nullopt, StatusRule::tested,           true,  true};
// clang-format on
}  // namespace calls

// A response that was received but cannot be used (its body is not JSON).
class ResponseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The backend did not take the token an authorised call carried: 401, or 403 whose body says the
// credentials were not accepted (rather than that this owner may not do this).
class TokenRefused : public http::StatusError {
  public:
    using http::StatusError::StatusError;
};

// A refused token that the account could not renew; the account has told the owner already.
class SignInExpired : public TokenRefused {
  public:
    using TokenRefused::TokenRefused;
};

// What renewing a refused token came to.
enum class Renewal {
    renewed,  // a newer token is held: the call is worth repeating once
    failed,   // nothing changed this time (signed out, or the renewal did not get an answer)
    expired,  // the backend takes neither the token nor its renewal: the owner must sign in
};
// Renews the token of the given token generation after the backend refused it.
using RenewToken = std::function<Renewal(std::uint64_t refused_generation)>;

// The host profile of the signed-in owner.
struct HostProfile {
    nlohmann::json id;  // null when the profile names no host
};

// Query values in the order of the call's query names; a null value leaves its parameter out.
using QueryValues = std::vector<nlohmann::json>;

// The GPU metrics body: gpu_utilization, memory_utilization and temperature, in this order.
nlohmann::ordered_json gpu_metrics_body(const host::GpuFigures& figures);

// Sends one call and hands back the parsed response body (null when the call reads none).
// The session id becomes one percent-encoded path segment, so no id can reach another endpoint.
// An empty token sends no Authorization header. Throws http::TransportError, http::StatusError
// (TokenRefused for an authorised call whose token was not taken), ResponseError, or
// std::invalid_argument for arguments that do not fit the call.
nlohmann::json call(const std::string& api_base, const CallSpec& call_spec,
                    const std::string& token, const std::string& session_id = {},
                    const QueryValues& query = {},
                    const std::optional<nlohmann::ordered_json>& body = std::nullopt);

// The nine calls for one controller: every call copies the token (and the host id where it is
// sent) under the controller's lock at the moment it is built, and never holds the lock while
// the request runs. The referenced fields must outlive this object. With `renew`, an authorised
// call whose token is refused asks for a renewal and, once renewed, is repeated once with the
// new token; when the renewal finds the sign-in expired the call throws SignInExpired.
class BackendApi {
  public:
    BackendApi(std::string api_base, std::mutex& lock, const std::string& token,
               const nlohmann::json& host_id, const std::uint64_t* token_generation = nullptr,
               RenewToken renew = {});

    // The response object of sign-in (no token is sent).
    nlohmann::json sign_in(const std::string& email, const std::string& password) const;
    HostProfile host_profile() const;
    // The items of the GPU list, filtered by the host id when there is one.
    nlohmann::json gpu_list() const;
    nlohmann::json register_gpu(const nlohmann::ordered_json& gpu_record) const;
    // The records of the pending list.
    SessionList pending_sessions() const;
    // Tells the backend the session's tunnel did not start. Every failure is passed over.
    void report_tunnel_failure(const std::string& session_id) const noexcept;
    void mark_started(const std::string& session_id, const std::string& ssh_password) const;
    // One metrics report with these figures; an error status throws like a failure to send.
    void send_gpu_metrics(const std::string& session_id, const host::GpuFigures& figures) const;
    // The records of the completed list for the host id (all of the owner's when there is none).
    SessionList completed_sessions() const;

    std::string token_copy() const;
    nlohmann::json host_id_copy() const;

  private:
    struct Credentials {
        std::string token;
        nlohmann::json host_id;
        std::uint64_t generation = 0;
    };
    // The token, its generation and the host id as one consistent set.
    Credentials credentials_copy() const;
    // Sends with the current credentials; a refused token is renewed and the call sent once more.
    nlohmann::json authorised(
        const std::function<nlohmann::json(const std::string& token,
                                           const nlohmann::json& host_id)>& send) const;

    std::string api_base_;
    std::mutex& lock_;
    const std::string& token_;
    const nlohmann::json& host_id_;
    const std::uint64_t* token_generation_;
    RenewToken renew_;
};

}  // namespace kestrova::backend

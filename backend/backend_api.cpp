/*
 * Turns CallSpec descriptions into HTTP requests and wraps them in BackendApi's methods. `call`
 * builds the URL from the API base, the path with its encoded session id, and the query. It sends
 * the request through `http::perform`, then maps the status to exceptions or parsed JSON. Most
 * BackendApi methods go through `authorised`. It copies the token, host id and generation under
 * the borrowed lock and sends. On TokenRefused it asks `renew_` for a renewal, then sends once
 * more with the new credentials. `report_tunnel_failure` sends outside `authorised` and passes
 * over every failure.
 */
#include "backend/backend_api.h"

#include "backend/http_client.h"
#include "backend/json_rules.h"

namespace kestrova::backend {
namespace {

// Only the first "{id}" is replaced, and a path without one ignores `session_id`. Example:
// "/sessions/{id}/mark_started/" with id "42" becomes "/sessions/42/mark_started/".
std::string build_path(const CallSpec& call_spec, const std::string& session_id) {
    std::string path(call_spec.path);
    const auto marker = path.find("{id}");
    if (marker == std::string::npos) {
        return path;
    }
    // An empty id throws rather than leaving an empty segment, which would give "//" in the path.
    if (session_id.empty()) {
        throw std::invalid_argument("A session call needs a session id");
    }
    // One segment whatever the id holds: "../hosts" or "a?b" must not reach another endpoint.
    return path.replace(marker, 4, http::encode_path_segment(session_id));
}

// Strings are sent as their text, without JSON quotes; other values as `json_rules::plain_text`
// renders them.
std::string query_value_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : json_rules::plain_text(value);
}

std::string build_query(const CallSpec& call_spec, const QueryValues& values) {
    // Counts the leading non-empty names. For example, `gpu_list`'s {"host"} gives 1, so it takes
    // at most one value, and `completed_sessions` takes two.
    std::size_t names = 0;
    while (names < call_spec.query.size() && !call_spec.query[names].empty()) {
        ++names;
    }
    if (values.size() > names) {
        throw std::invalid_argument("More query values than the call has parameters");
    }
    std::string query;
    for (std::size_t index = 0; index < values.size(); ++index) {
        // Example: `gpu_list` with host id 7 gives "?host=7"; with a null host id no query is sent
        // at all.
        if (values[index].is_null()) {
            continue;  // an absent value leaves its parameter out entirely
        }
        // The first present value takes "?" and later ones "&", so skipped values leave no stray
        // separator.
        query += query.empty() ? "?" : "&";
        query += http::form_encode(std::string(call_spec.query[index])) + "=" +
                 http::form_encode(query_value_text(values[index]));
    }
    return query;
}

// DRF's codes for credentials it did not take; some setups answer them with 403, not 401.
bool refuses_token(const http::Response& response) {
    if (response.status == 401) {
        return true;
    }
    if (response.status != 403) {
        return false;
    }
    // Parsed without exceptions. A body that is not JSON gives a discarded value, which is not an
    // object, so that 403 does not count as a refused token.
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) {
        return false;
    }
    const auto code = body["code"].get<std::string>();
    return code == "token_not_valid" || code == "not_authenticated" ||
           code == "authentication_failed";
}

}  // namespace

nlohmann::json call(const std::string& api_base, const CallSpec& call_spec,
                    const std::string& token, const std::string& session_id,
                    const QueryValues& query, const std::optional<nlohmann::ordered_json>& body) {
    // The spec and the caller must agree on the body; a mismatch throws before any request is
    // sent.
    if (call_spec.sends_body != body.has_value()) {
        throw std::invalid_argument(call_spec.sends_body ? "This call needs a body"
                                                         : "This call sends no body");
    }
    http::Request request;
    request.method = std::string(call_spec.method);
    request.url = api_base + build_path(call_spec, session_id) + build_query(call_spec, query);
    // Example: `gpu_list` has no limit of its own, so it waits at most `unbounded_wait_seconds`
    // (120).
    request.time_limit_seconds = call_spec.time_limit_seconds.value_or(unbounded_wait_seconds);
    if (call_spec.authorised && !token.empty()) {
        // With no token there is nothing to prove; the backend answers such a call with 401.
        request.headers.emplace_back("Authorization", "Bearer " + token);
    }
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }

    const http::Response response = http::perform(request);
    // `not_tested` returns before the status is looked at, so the connection-status report passes
    // silently even on an error status.
    if (call_spec.status == StatusRule::not_tested) {
        return nullptr;
    }
    if (response.status >= 400 && response.status <= 599) {
        std::string text = http::status_error_text(response);
        if (call_spec.status == StatusRule::tested_with_body) {
            text += ": " + response.body;
        }
        // Only authorised calls raise TokenRefused. The unauthorised sign-in and refresh calls
        // raise plain StatusError, which Account reads as a refusal by its 4xx status.
        if (call_spec.authorised && refuses_token(response)) {
            throw TokenRefused(text, response.status);
        }
        throw http::StatusError(text, response.status);
    }
    // Even a successful response with a body hands back null when the spec does not read it.
    if (!call_spec.reads_response) {
        return nullptr;
    }
    try {
        return nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error&) {
        throw ResponseError("Response from " + response.url + " is not JSON (HTTP " +
                            std::to_string(response.status) + ")");
    }
}

BackendApi::BackendApi(std::string api_base, std::mutex& lock, const std::string& token,
                       const nlohmann::json& host_id, const std::uint64_t* token_generation,
                       RenewToken renew)
    : api_base_(std::move(api_base)),
      lock_(lock),
      token_(token),
      host_id_(host_id),
      token_generation_(token_generation),
      renew_(std::move(renew)) {}

std::string BackendApi::token_copy() const {
    std::lock_guard guard(lock_);
    return token_;
}

nlohmann::json BackendApi::host_id_copy() const {
    std::lock_guard guard(lock_);
    return host_id_;
}

nlohmann::json BackendApi::sign_in(const std::string& email, const std::string& password) const {
    nlohmann::ordered_json body;
    body["email"] = email;
    body["password"] = password;
    return call(api_base_, calls::sign_in, {}, {}, {}, body);
}

BackendApi::Credentials BackendApi::credentials_copy() const {
    std::lock_guard guard(lock_);
    // An api built without a generation pointer reports generation 0.
    return {token_, host_id_, token_generation_ != nullptr ? *token_generation_ : 0};
}

nlohmann::json BackendApi::authorised(
    const std::function<nlohmann::json(const std::string&, const nlohmann::json&)>& send) const {
    // `sent.generation` names the token that was sent, so `renew` can tell whether another call
    // has already replaced it.
    const Credentials sent = credentials_copy();
    try {
        return send(sent.token, sent.host_id);
    } catch (const TokenRefused& refused) {
        if (!renew_) {
            throw;
        }
        // Called with `lock_` not held; `renew` takes `renewal_lock_` and then the same lock.
        const Renewal renewal = renew_(sent.generation);
        if (renewal == Renewal::expired) {
            throw SignInExpired(refused.what(), refused.status());
        }
        // On failed, the original TokenRefused propagates; on renewed, control falls through to
        // the repeat below.
        if (renewal == Renewal::failed) {
            throw;
        }
    }
    // The repeat is outside the try, so a second refusal propagates as TokenRefused without
    // another renewal: each call is retried at most once.
    const Credentials renewed = credentials_copy();
    return send(renewed.token, renewed.host_id);
}

HostProfile BackendApi::host_profile() const {
    const nlohmann::json profile = authorised([&](const std::string& token, const nlohmann::json&) {
        return call(api_base_, calls::host_profile, token);
    });
    // A profile without a set "id" gives a null id, which `read_host_id` logs as no host profile.
    return {json_rules::is_set(profile, "id") ? profile.at("id") : nlohmann::json()};
}

nlohmann::json BackendApi::gpu_list() const {
    return json_rules::list_items(
        authorised([&](const std::string& token, const nlohmann::json& host_id) {
            // The host id is the single query value; a null host id leaves "host" out and the list
            // unfiltered.
            return call(api_base_, calls::gpu_list, token, {}, {host_id});
        }));
}

nlohmann::json BackendApi::register_gpu(const nlohmann::ordered_json& gpu_record) const {
    return authorised([&](const std::string& token, const nlohmann::json&) {
        return call(api_base_, calls::gpu_registration, token, {}, {}, gpu_record);
    });
}

SessionList BackendApi::pending_sessions() const {
    return read_session_list(
        json_rules::list_items(authorised([&](const std::string& token, const nlohmann::json&) {
            return call(api_base_, calls::pending_sessions, token);
        })));
}

void BackendApi::report_tunnel_failure(const std::string& session_id) const noexcept {
    try {
        nlohmann::ordered_json body;
        body["status"] = "ERROR";
        body["error_message"] = "Reverse SSH tunnel failed to start";
        // The token is copied directly, so a refused token is not renewed. Since the status is not
        // tested and `catch (...)` takes every exception, nothing leaves this method.
        call(api_base_, calls::connection_status_report, token_copy(), session_id, {}, body);
    } catch (...) {
        // The report is a courtesy: whether it arrives changes nothing here.
    }
}

void BackendApi::mark_started(const std::string& session_id,
                              const std::string& ssh_password) const {
    nlohmann::ordered_json body;
    body["ssh_password"] = ssh_password;
    authorised([&](const std::string& token, const nlohmann::json&) {
        return call(api_base_, calls::mark_started, token, session_id, {}, body);
    });
}

nlohmann::ordered_json gpu_metrics_body(const host::GpuFigures& figures) {
    nlohmann::ordered_json body;
    body["gpu_utilization"] = figures.gpu_utilization;
    body["memory_utilization"] = figures.memory_utilization;
    body["temperature"] = figures.temperature;
    return body;
}

void BackendApi::send_gpu_metrics(const std::string& session_id,
                                  const host::GpuFigures& figures) const {
    const auto body = gpu_metrics_body(figures);
    authorised([&](const std::string& token, const nlohmann::json&) {
        return call(api_base_, calls::gpu_metrics, token, session_id, {}, body);
    });
}

SessionList BackendApi::completed_sessions() const {
    return read_session_list(json_rules::list_items(
        authorised([&](const std::string& token, const nlohmann::json& host_id) {
            // Two values for the two names: the host id (left out when null) and the fixed status
            // "COMPLETED".
            return call(api_base_, calls::completed_sessions, token, {}, {host_id, "COMPLETED"});
        })));
}

}  // namespace kestrova::backend

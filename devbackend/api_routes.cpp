/*
 * Routes each development API request by its decoded path segments and answers with JSON replies
 * whose errors are keyed by "detail" or by field name. handle_api first redirects a slashless GET,
 * then serves the two token endpoints without credentials, then requires a bearer token and passes
 * the resulting Owner to the host, GPU and session handlers. Handlers read and change state only
 * through the Marketplace. Before acting, they check that the named host or session belongs to
 * that owner.
 */
#include <optional>

#include "devbackend/routes.h"

namespace kestrova::devbackend {
namespace {

using Owner = Marketplace::Owner;
using Session = Marketplace::Session;

DevReply not_found() {
    return DevReply::detail(404, "Not found.");
}

DevReply method_not_allowed(const DevRequest& request) {
    // Example reply text: Method "PUT" not allowed.
    return DevReply::detail(405, "Method \"" + request.method + "\" not allowed.");
}

// The owner behind the bearer token, or the 401 reply to send.
std::optional<Owner> authenticate(const Marketplace& marketplace, const DevRequest& request,
                                  DevReply& refusal) {
    const auto header = request.header("Authorization");
    const std::string scheme = "Bearer ";
    // The scheme match is case-sensitive and needs at least one character after "Bearer ", so a
    // bare "Bearer " header gets the same reply as a missing header.
    if (!header || header->size() <= scheme.size() ||
        header->compare(0, scheme.size(), scheme) != 0) {
        refusal = DevReply::detail(401, "Authentication credentials were not provided.");
        return std::nullopt;
    }
    // Everything after the scheme is passed on untrimmed as the token.
    auto owner = marketplace.owner_for_token(header->substr(scheme.size()));
    // When the token matches no owner, the empty optional is still returned, now with refusal set
    // to the token_not_valid reply.
    if (!owner) {
        refusal = DevReply::json(401, {{"detail", "Given token not valid for any token type"},
                                       {"code", "token_not_valid"}});
    }
    return owner;
}

DevReply sign_in(Marketplace& marketplace, const DevRequest& request) {
    const auto body = request.json_body();
    // Both fields must be present strings. A body that is not JSON, or JSON that is not an object,
    // gets the same 400.
    if (!body || !body->is_object() || !body->contains("email") || !body->contains("password") ||
        !(*body)["email"].is_string() || !(*body)["password"].is_string()) {
        return DevReply::json(400, {{"detail", "Both 'email' and 'password' are required."}});
    }
    const auto tokens = marketplace.sign_in((*body)["email"].get<std::string>(),
                                            (*body)["password"].get<std::string>());
    if (!tokens) {
        return DevReply::detail(401, "No active account found with the given credentials");
    }
    // The pair from sign_in holds the access token first and the refresh token second.
    return DevReply::json(200, {{"refresh", tokens->second}, {"access", tokens->first}});
}

DevReply renew_access(Marketplace& marketplace, const DevRequest& request) {
    const auto body = request.json_body();
    if (!body || !body->is_object() || !body->contains("refresh") ||
        !(*body)["refresh"].is_string()) {
        // This error is keyed by field name, each holding a list of messages.
        return DevReply::json(400, {{"refresh", {"This field is required."}}});
    }
    const auto access = marketplace.renew_access((*body)["refresh"].get<std::string>());
    if (!access) {
        return DevReply::json(
            401, {{"detail", "Token is invalid or expired"}, {"code", "token_not_valid"}});
    }
    return DevReply::json(200, {{"access", *access}});
}

DevReply host_profile(const Owner& owner) {
    if (!owner.host_id) {
        // A list of this owner's hosts, which is empty.
        return DevReply::json(200, ordered_json::array());
    }
    // An owner with a host gets one object here, not a list.
    return DevReply::json(200, {{"id", *owner.host_id}, {"owner", owner.email}});
}

// The host id that a registration names, when it is this owner's.
std::optional<DevReply> check_registration(const Owner& owner, const ordered_json& body) {
    // Every field is checked before replying, so one 400 lists all bad fields at once. Host
    // ownership is checked only after all fields pass.
    ordered_json errors = ordered_json::object();
    if (!body.contains("host")) {
        errors["host"] = {"This field is required."};
    } else if (body["host"].is_null()) {
        errors["host"] = {"This field may not be null."};
    }
    if (!body.contains("gpu_name") || !body["gpu_name"].is_string() ||
        body["gpu_name"].get<std::string>().empty()) {
        errors["gpu_name"] = {"A non-empty text is required."};
    }
    // gpu_model, gpu_availability and gpu_location are optional, but when given they must have the
    // right type.
    if (body.contains("gpu_model") && !body["gpu_model"].is_string()) {
        errors["gpu_model"] = {"A text is required."};
    }
    // is_number_integer rejects 8.5, and a negative such as -1 is refused by the comparison after
    // the cast.
    if (!body.contains("gpu_memory") || !body["gpu_memory"].is_number_integer() ||
        body["gpu_memory"].get<long>() < 0) {
        errors["gpu_memory"] = {"A whole number of GB, 0 or more, is required."};
    }
    // Any JSON number counts, so 0.5 passes while 0 and -2 fail.
    if (!body.contains("gpu_price") || !body["gpu_price"].is_number() ||
        body["gpu_price"].get<double>() <= 0) {
        errors["gpu_price"] = {"A price above 0 is required."};
    }
    if (body.contains("gpu_availability") && !body["gpu_availability"].is_boolean()) {
        errors["gpu_availability"] = {"Must be true or false."};
    }
    if (body.contains("gpu_location") && !body["gpu_location"].is_string()) {
        errors["gpu_location"] = {"A text is required."};
    }
    if (!errors.empty()) {
        return DevReply::json(400, errors);
    }
    const ordered_json& host = body["host"];
    // A string host is compared as it stands and any other value by its JSON text, so both "7" and
    // 7 match host id 7.
    const std::string host_text = host.is_string() ? host.get<std::string>() : host.dump();
    // An owner without a host is refused here too, so a nullopt result means the caller may use
    // *owner.host_id.
    if (!owner.host_id || host_text != std::to_string(*owner.host_id)) {
        return DevReply::detail(403, "You can only register GPUs for your own host.");
    }
    return std::nullopt;
}

DevReply gpus(Marketplace& marketplace, const Owner& owner, const DevRequest& request) {
    if (request.method == "GET") {
        // GET lists GPUs for any authenticated owner, narrowed by the optional host query value.
        return DevReply::json(
            200, marketplace.list_reply(ListEndpoint::gpus,
                                        marketplace.gpus(request.query_value("host"))));
    }
    if (request.method != "POST") {
        return method_not_allowed(request);
    }
    const auto body = request.json_body();
    if (!body || !body->is_object()) {
        return DevReply::detail(400, "A JSON object is required.");
    }
    if (auto refusal = check_registration(owner, *body)) {
        return *refusal;
    }
    // The reply is 201 with the record add_gpu returns, and the GPU goes under the owner's own
    // host whatever the body's host says.
    return DevReply::json(201, marketplace.add_gpu(*owner.host_id, *body));
}

DevReply pending_for_host(Marketplace& marketplace, const Owner& owner) {
    if (!owner.host_id) {
        return DevReply::detail(404, "No host profile for this user.");
    }
    ordered_json items = ordered_json::array();
    for (const Session& session : marketplace.sessions_of(*owner.host_id)) {
        // Every session this host still has to serve: waiting, or started and not yet over.
        if (session.status == "PENDING" || session.status == "ACTIVE") {
            items.push_back(Marketplace::api_record(session));
        }
    }
    return DevReply::json(200, marketplace.list_reply(ListEndpoint::pending, items));
}

DevReply session_list(Marketplace& marketplace, const Owner& owner, const DevRequest& request) {
    ordered_json items = ordered_json::array();
    // An owner without a host, or a host query naming another host, gets an empty list rather than
    // an error.
    if (owner.host_id) {
        const auto host = request.query_value("host");
        const auto status = request.query_value("status");
        if (!host || *host == std::to_string(*owner.host_id)) {
            for (const Session& session : marketplace.sessions_of(*owner.host_id)) {
                // The status filter is an exact, case-sensitive match, e.g. "ACTIVE" but not
                // "active".
                if (!status || session.status == *status) {
                    items.push_back(Marketplace::api_record(session));
                }
            }
        }
    }
    return DevReply::json(200, marketplace.list_reply(ListEndpoint::sessions, items));
}

DevReply session_action(Marketplace& marketplace, const Owner& owner, const DevRequest& request,
                        const std::string& id, const std::string& action) {
    const auto session = marketplace.session(id);
    // A session of another host is answered as not found. Because this runs before the action and
    // method checks, a wrong action or method on such a session is also a 404.
    if (!session || !owner.host_id || session->host_id != *owner.host_id) {
        return not_found();
    }
    if (action != "mark_started" && action != "update_connection_status" &&
        action != "update_gpu_metrics") {
        return not_found();
    }
    if (request.method != "POST") {
        return method_not_allowed(request);
    }
    const auto body = request.json_body();
    if (!body || !body->is_object()) {
        return DevReply::detail(400, "A JSON object is required.");
    }
    // One timestamp per request, used for the start time or for the report entry.
    const std::string now = iso_time_now();

    if (action == "mark_started") {
        const auto password = body->find("ssh_password");
        if (password == body->end() || !password->is_string() ||
            password->get<std::string>().empty()) {
            return DevReply::json(400, {{"ssh_password", {"This field is required."}}});
        }
        // Only COMPLETED blocks this. An ACTIVE session can be marked started again, which
        // overwrites its password and start time.
        if (session->status == "COMPLETED") {
            return DevReply::detail(400, "Session is already completed.");
        }
        ordered_json record;
        // The reply is the record copied inside the callback, so it shows the session after the
        // change.
        marketplace.change_session(id, [&](Session& stored) {
            stored.status = "ACTIVE";
            stored.connection_status = "CONNECTED";
            stored.ssh_password = password->get<std::string>();
            stored.start_time = now;
            record = Marketplace::api_record(stored);
        });
        return DevReply::json(200, record);
    }
    if (action == "update_connection_status") {
        const auto status = body->find("status");
        if (status == body->end() || !status->is_string()) {
            return DevReply::json(400, {{"status", {"This field is required."}}});
        }
        marketplace.change_session(id, [&](Session& stored) {
            stored.connection_status = status->get<std::string>();
            // The whole request body is kept with the time, not only the status field.
            stored.connection_reports.push_back({{"time", now}, {"body", *body}});
        });
        return DevReply::json(200, {{"status", "ok"}});
    }
    // Only update_gpu_metrics reaches here, and its body is stored as it stands without field
    // checks.
    marketplace.change_session(id, [&](Session& stored) {
        stored.metrics.push_back({{"time", now}, {"body", *body}});
    });
    return DevReply::json(200, {{"status", "ok"}});
}

}  // namespace

DevReply handle_api(Marketplace& marketplace, const DevRequest& request) {
    const auto& path = request.segments;  // path[0] is "api"
    // Example: GET /api/gpus?host=3 gets Location /api/gpus/?host=3, built from the still-encoded
    // raw path. Only GETs are redirected, so other methods reach the routes with or without the
    // slash, and /api alone is not redirected.
    if (!request.trailing_slash && request.method == "GET" && path.size() > 1) {
        // Like the real service: a GET without its trailing slash is sent to the slashed path.
        DevReply reply = DevReply::detail(301, "Moved permanently.");
        const auto query = request.target.find('?');
        reply.location = request.raw_path + "/" +
                         (query == std::string::npos ? "" : request.target.substr(query));
        return reply;
    }
    // The login and refresh routes come before authentication, since they are how a client gets a
    // token.
    if (path.size() == 3 && path[1] == "auth" && path[2] == "login") {
        return request.method == "POST" ? sign_in(marketplace, request)
                                        : method_not_allowed(request);
    }
    if (path.size() == 3 && path[1] == "auth" && path[2] == "refresh") {
        return request.method == "POST" ? renew_access(marketplace, request)
                                        : method_not_allowed(request);
    }

    // refusal is filled only when authenticate returns no owner.
    DevReply refusal;
    const auto owner = authenticate(marketplace, request, refusal);
    if (!owner) {
        return refusal;
    }
    if (path.size() == 2 && path[1] == "hosts") {
        return request.method == "GET" ? host_profile(*owner) : method_not_allowed(request);
    }
    if (path.size() == 2 && path[1] == "gpus") {
        return gpus(marketplace, *owner, request);
    }
    if (path.size() == 2 && path[1] == "sessions") {
        return request.method == "GET" ? session_list(marketplace, *owner, request)
                                       : method_not_allowed(request);
    }
    if (path.size() == 3 && path[1] == "sessions" && path[2] == "pending_for_host") {
        return request.method == "GET" ? pending_for_host(marketplace, *owner)
                                       : method_not_allowed(request);
    }
    // Any four-segment sessions path is an action on a session, e.g.
    // /api/sessions/abc/mark_started/ runs mark_started on session abc.
    if (path.size() == 4 && path[1] == "sessions") {
        return session_action(marketplace, *owner, request, path[2], path[3]);
    }
    // Unknown paths reach this 404 only after authentication, so without a token they get 401.
    return not_found();
}

}  // namespace kestrova::devbackend

/*
 * Serves the development backend's admin calls. route picks a handler from the second path segment
 * and the method. Each handler reads an optional JSON object body and calls the Marketplace or the
 * RequestJournal. handle_admin turns BadAdminRequest and nlohmann JSON errors into 400 replies,
 * while create_owner and book_session turn std::invalid_argument from the Marketplace into 409.
 * Results go out through DevReply::json and errors through DevReply::detail.
 */
#include <stdexcept>

#include "devbackend/routes.h"

namespace kestrova::devbackend {
namespace {

// ordered_json keeps keys in the order written, so GET /admin/ lists the calls in this order.
const ordered_json admin_index = {
    {"POST /admin/owners", "{email, password, host: true|false} -> the owner"},
    {"POST /admin/gpus",
     "{email | host, gpu_name, gpu_model, gpu_memory, gpu_price, "
     "gpu_availability, gpu_location} -> the registered GPU"},
    {"GET /admin/gpus", "every registered GPU, newest first"},
    {"POST /admin/sessions",
     "{email | host, ssh_host, ssh_port, ssh_username, id, gpu_name, "
     "renter_name, renter_first_name, renter_username, record, omit} "
     "-> the booked session"},
    {"GET /admin/sessions", "every session with its password, reports and metrics"},
    {"GET /admin/sessions/{id}", "one session"},
    {"POST /admin/sessions/{id}/complete", "marks the session COMPLETED"},
    {"GET /admin/requests", "every API request received: time, method, target, headers, body"},
    {"DELETE /admin/requests", "forgets the recorded requests"},
    {"GET|PUT /admin/list_shapes", "{endpoint: gpus|pending|sessions|all, shape: array|results}"},
    {"POST /admin/overrides",
     "{method, path, status, body | json, content_type, times} "
     "-> a canned reply for matching API requests"},
    {"DELETE /admin/overrides", "removes every canned reply"},
    {"GET|PUT /admin/tokens",
     "{access_lifetime_seconds: N | null} -> how long an access token is accepted (null: always)"},
    {"POST /admin/tokens/expire",
     "{refresh: true|false} -> every access token (and refresh token) given so far is refused"},
};

// A malformed admin request; becomes a 400 reply.
class BadAdminRequest : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An empty body counts as an empty object, so calls whose fields all have defaults need no body.
// Anything else must parse as a JSON object: "[1]" or text that is not JSON throws
// BadAdminRequest, which becomes 400.
ordered_json object_body(const DevRequest& request) {
    if (request.body.empty()) {
        return ordered_json::object();
    }
    const auto body = request.json_body();
    if (!body || !body->is_object()) {
        throw BadAdminRequest("A JSON object is required.");
    }
    return *body;
}

// A missing key, a value that is not a string and an empty string are all rejected with the same
// 400 message.
std::string required_text(const ordered_json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) {
        throw BadAdminRequest(std::string("'") + name + "' (text) is required.");
    }
    return found->get<std::string>();
}

// The host that an admin request names, by `host` id or by the owner's `email`.
long host_named(const Marketplace& marketplace, const ordered_json& body) {
    // The host id wins when both keys are given. A host that is not an integer falls through to
    // email: {"host":"3","email":"a@b"} is resolved by the email.
    if (body.contains("host") && body["host"].is_number_integer()) {
        const long host = body["host"].get<long>();
        if (!marketplace.host_exists(host)) {
            throw BadAdminRequest("No such host.");
        }
        return host;
    }
    if (body.contains("email") && body["email"].is_string()) {
        const auto host = marketplace.host_of(body["email"].get<std::string>());
        if (!host) {
            throw BadAdminRequest("That owner has no host profile (or does not exist).");
        }
        return *host;
    }
    throw BadAdminRequest("Name the host by 'host' (its id) or 'email' (its owner).");
}

DevReply create_owner(Marketplace& marketplace, const DevRequest& request) {
    const ordered_json body = object_body(request);
    // A missing host flag means the owner gets a host profile. A value that is not a bool makes
    // value() throw a JSON type error, which becomes 400.
    const bool with_host = body.value("host", true);
    // Only std::invalid_argument is caught here. BadAdminRequest from required_text is a
    // runtime_error and goes on to handle_admin as a 400.
    try {
        const auto owner = marketplace.create_owner(required_text(body, "email"),
                                                    required_text(body, "password"), with_host);
        ordered_json reply;
        reply["email"] = owner.email;
        // The host id is null when the owner was made without a host profile.
        reply["host_id"] = owner.host_id ? ordered_json(*owner.host_id) : ordered_json(nullptr);
        return DevReply::json(201, reply);
    } catch (const std::invalid_argument& error) {
        return DevReply::detail(409, error.what());
    }
}

DevReply add_gpu(Marketplace& marketplace, const DevRequest& request) {
    const ordered_json body = object_body(request);
    // Every field except gpu_name has a default, and a given value replaces it as it is, with no
    // type check. gpu_model has no default and is set only when given.
    ordered_json fields = {{"gpu_name", required_text(body, "gpu_name")},
                           {"gpu_memory", 8},
                           {"gpu_price", 100},
                           {"gpu_availability", true},
                           {"gpu_location", "Kathmandu, Bagmati, Nepal"}};
    for (const char* name :
         {"gpu_model", "gpu_memory", "gpu_price", "gpu_availability", "gpu_location"}) {
        if (body.contains(name)) {
            fields[name] = body[name];
        }
    }
    // host_named runs after the fields are built, so a missing gpu_name is reported before a
    // missing or unknown host.
    return DevReply::json(201, marketplace.add_gpu(host_named(marketplace, body), fields));
}

DevReply book_session(Marketplace& marketplace, const DevRequest& request) {
    const ordered_json body = object_body(request);
    try {
        // The whole body goes to book_session, including the email or host key used to find the
        // host.
        return DevReply::json(201, marketplace.book_session(host_named(marketplace, body), body));
    } catch (const std::invalid_argument& error) {
        return DevReply::detail(409, error.what());
    }
}

DevReply sessions(Marketplace& marketplace, const DevRequest& request) {
    const auto& path = request.segments;  // "admin", "sessions", [id, [action]]
    // POST on /admin/sessions books a session; any other method lists every session in admin form.
    if (path.size() == 2) {
        if (request.method == "POST") {
            return book_session(marketplace, request);
        }
        ordered_json all = ordered_json::array();
        for (const auto& session : marketplace.all_sessions()) {
            all.push_back(Marketplace::admin_record(session));
        }
        return DevReply::json(200, all);
    }
    const std::string& id = path[2];
    // complete must use POST with exactly four segments; anything else falls through to the checks
    // below. The record is built inside the change, so the reply shows the status and end time
    // just set. An unknown id gives 404.
    if (path.size() == 4 && path[3] == "complete" && request.method == "POST") {
        ordered_json record;
        const bool found = marketplace.change_session(id, [&](Marketplace::Session& session) {
            session.status = "COMPLETED";
            session.end_time = iso_time_now();
            record = Marketplace::admin_record(session);
        });
        return found ? DevReply::json(200, record) : DevReply::detail(404, "No such session.");
    }
    if (path.size() == 3 && request.method == "GET") {
        const auto session = marketplace.session(id);
        return session ? DevReply::json(200, Marketplace::admin_record(*session))
                       : DevReply::detail(404, "No such session.");
    }
    return DevReply::detail(404, "Not found.");
}

DevReply list_shapes(Marketplace& marketplace, const DevRequest& request) {
    // POST is accepted like PUT. GET, or any other method, only reads the current shapes.
    if (request.method == "PUT" || request.method == "POST") {
        const ordered_json body = object_body(request);
        const auto shape = list_shape_from(required_text(body, "shape"));
        if (!shape) {
            throw BadAdminRequest("'shape' is 'array' or 'results'.");
        }
        // A missing endpoint means all, which sets the gpus, pending and sessions lists together.
        const std::string endpoint = body.value("endpoint", "all");
        if (endpoint == "all") {
            for (auto each : {ListEndpoint::gpus, ListEndpoint::pending, ListEndpoint::sessions}) {
                marketplace.set_list_shape(each, *shape);
            }
        } else if (const auto one = list_endpoint_from(endpoint)) {
            marketplace.set_list_shape(*one, *shape);
        } else {
            throw BadAdminRequest("'endpoint' is 'gpus', 'pending', 'sessions' or 'all'.");
        }
    }
    return DevReply::json(200, marketplace.list_shapes());
}

DevReply overrides(RequestJournal& journal, const DevRequest& request) {
    if (request.method == "DELETE") {
        journal.clear_overrides();
        return DevReply::json(200, {{"status", "ok"}});
    }
    const ordered_json body = object_body(request);
    RequestJournal::Override entry;
    entry.method = required_text(body, "method");
    entry.path = required_text(body, "path");
    // The defaults are status 200, an empty body, the JSON content type, no location and times -1.
    // When json is given it wins over body and is stored in its dump() form.
    entry.reply.status = body.value("status", 200);
    if (body.contains("json")) {
        entry.reply.body = body["json"].dump();
    } else {
        entry.reply.body = body.value("body", "");
    }
    entry.reply.content_type = body.value("content_type", "application/json");
    entry.reply.location = body.value("location", "");
    entry.remaining = body.value("times", -1);
    journal.add_override(entry);
    return DevReply::json(201, {{"status", "ok"}});
}

// The lifetime is kept in milliseconds and reported in seconds: 1500 ms is reported as 1.5. Null
// means no lifetime is set.
ordered_json token_settings(const Marketplace& marketplace) {
    const auto lifetime = marketplace.access_token_lifetime();
    return {{"access_lifetime_seconds",
             lifetime ? ordered_json(static_cast<double>(lifetime->count()) / 1000.0)
                      : ordered_json(nullptr)}};
}

DevReply tokens(Marketplace& marketplace, const DevRequest& request) {
    const auto& path = request.segments;  // "admin", "tokens", ["expire"]
    // expire takes an optional body, and refresh defaults to false.
    if (path.size() == 3 && path[2] == "expire" && request.method == "POST") {
        marketplace.expire_tokens(object_body(request).value("refresh", false));
        return DevReply::json(200, {{"status", "ok"}});
    }
    if (path.size() != 2) {
        return DevReply::detail(404, "Not found.");
    }
    if (request.method == "PUT" || request.method == "POST") {
        const ordered_json body = object_body(request);
        const auto found = body.find("access_lifetime_seconds");
        // The key must be present and be either null or a number; for example, a string value is a
        // 400.
        if (found == body.end() || (!found->is_null() && !found->is_number())) {
            throw BadAdminRequest("'access_lifetime_seconds' (a number or null) is required.");
        }
        // null clears the lifetime.
        if (found->is_null()) {
            marketplace.set_access_token_lifetime(std::nullopt);
        } else {
            // The seconds are converted to milliseconds with the fraction dropped: 2.5 becomes
            // 2500 ms, and 1.0004 becomes 1000 ms.
            const double seconds = found->get<double>();
            if (seconds <= 0) {
                throw BadAdminRequest("'access_lifetime_seconds' must be above 0.");
            }
            marketplace.set_access_token_lifetime(
                std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
        }
    }
    return DevReply::json(200, token_settings(marketplace));
}

DevReply route(Marketplace& marketplace, RequestJournal& journal, const DevRequest& request) {
    const auto& path = request.segments;  // path[0] is "admin"
    // path[0] is taken to be "admin". A bare /admin, with any method, gives an empty section and
    // the index.
    const std::string section = path.size() > 1 ? path[1] : "";
    if (section.empty()) {
        return DevReply::json(200, admin_index);
    }
    if (section == "owners" && path.size() == 2 && request.method == "POST") {
        return create_owner(marketplace, request);
    }
    // Every method other than POST reads the list of GPUs.
    if (section == "gpus" && path.size() == 2) {
        return request.method == "POST" ? add_gpu(marketplace, request)
                                        : DevReply::json(200, marketplace.gpus(std::nullopt));
    }
    if (section == "sessions") {
        return sessions(marketplace, request);
    }
    // DELETE forgets the recorded requests; any other method returns them.
    if (section == "requests" && path.size() == 2) {
        if (request.method == "DELETE") {
            journal.clear();
            return DevReply::json(200, {{"status", "ok"}});
        }
        return DevReply::json(200, journal.entries());
    }
    if (section == "list_shapes" && path.size() == 2) {
        return list_shapes(marketplace, request);
    }
    if (section == "overrides" && path.size() == 2) {
        return overrides(journal, request);
    }
    // The sessions and tokens sections check their own path lengths, because they accept deeper
    // paths. Every other section requires exactly two segments.
    if (section == "tokens") {
        return tokens(marketplace, request);
    }
    return DevReply::detail(404, "Not found. GET /admin/ lists the admin calls.");
}

}  // namespace

// Only BadAdminRequest and nlohmann JSON exceptions become 400 replies; any other exception
// propagates out of handle_admin.
DevReply handle_admin(Marketplace& marketplace, RequestJournal& journal,
                      const DevRequest& request) {
    try {
        return route(marketplace, journal, request);
    } catch (const BadAdminRequest& error) {
        return DevReply::detail(400, error.what());
    } catch (const nlohmann::json::exception& error) {
        return DevReply::detail(400, error.what());
    }
}

}  // namespace kestrova::devbackend

/*
 * Holds every account, token, GPU and session of the development backend in maps guarded by one
 * mutex, and builds the JSON records and list replies the handlers send. Owners are keyed by
 * lower-cased e-mail. Access and refresh tokens are random hex kept only under their sha256_hex
 * digest, and access grants carry their issue time, so a lifetime set later applies to them too.
 * GPUs and sessions keep insertion order in vectors. Password hashing and verification run outside
 * the lock.
 */
#include "devbackend/marketplace.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kestrova::devbackend {
namespace {

// The unsigned char parameter keeps std::tolower defined for bytes above 127.
std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// Falls back when the field is missing or not a string, so {"id": 7} yields the fallback.
std::string text_field(const ordered_json& object, const char* name, const std::string& fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

// list_shape uses shapes_.at, so every ListEndpoint needs an entry here, or that call throws.
Marketplace::Marketplace() {
    // Both shapes are in use from the start; a switch changes them per endpoint.
    shapes_[ListEndpoint::gpus] = ListShape::results;
    shapes_[ListEndpoint::pending] = ListShape::array;
    shapes_[ListEndpoint::sessions] = ListShape::results;
}

// E-mails that differ only in letter case count as duplicates, while the stored e-mail keeps its
// case. A host id is drawn only after the duplicate check, so a rejected owner uses no id.
Marketplace::Owner Marketplace::create_owner(const std::string& email, const std::string& password,
                                             bool with_host) {
    if (email.empty() || password.empty()) {
        throw std::invalid_argument("email and password must not be empty");
    }
    Owner owner;
    owner.email = email;
    owner.password = hash_password(password);  // slow on purpose: outside the lock
    std::lock_guard lock(mutex_);
    const std::string key = lower_case(email);
    if (owners_.count(key) != 0) {
        throw std::invalid_argument("an owner with this e-mail exists already");
    }
    if (with_host) {
        owner.host_id = next_host_id_++;
    }
    owners_[key] = owner;
    return owner;
}

// The owner is copied under the lock and verified outside it. The refresh digest maps to the
// lower-cased key, so a later renewal finds the same owner.
std::optional<std::pair<std::string, std::string>> Marketplace::sign_in(
    const std::string& email, const std::string& password) {
    std::optional<Owner> owner;
    {
        std::lock_guard lock(mutex_);
        const auto found = owners_.find(lower_case(email));
        if (found != owners_.end()) {
            owner = found->second;
        }
    }
    if (!owner || !verify_password(owner->password, password)) {
        return std::nullopt;
    }
    const std::string refresh = random_hex(32);
    std::lock_guard lock(mutex_);
    refresh_tokens_[sha256_hex(refresh)] = lower_case(email);
    return std::make_pair(issue_access(lower_case(email)), refresh);
}

// The caller must hold mutex_; sign_in and renew_access both lock it before calling.
std::string Marketplace::issue_access(const std::string& owner_key) {
    const std::string access = random_hex(32);
    access_tokens_[sha256_hex(access)] = {owner_key, std::chrono::steady_clock::now()};
    return access;
}

// The lifetime is compared at each use, not at issue time, so a changed lifetime applies to tokens
// already given. Grants past their lifetime stay in the map and keep being refused.
std::optional<Marketplace::Owner> Marketplace::owner_for_token(
    const std::string& access_token) const {
    if (access_token.empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const auto token = access_tokens_.find(sha256_hex(access_token));
    if (token == access_tokens_.end()) {
        return std::nullopt;
    }
    if (access_lifetime_ &&
        std::chrono::steady_clock::now() - token->second.issued >= *access_lifetime_) {
        return std::nullopt;
    }
    return owners_.at(token->second.owner_key);
}

// Refresh tokens do not expire and may be reused. Each call adds a new access grant, and earlier
// access tokens stay accepted.
std::optional<std::string> Marketplace::renew_access(const std::string& refresh_token) {
    if (refresh_token.empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const auto found = refresh_tokens_.find(sha256_hex(refresh_token));
    if (found == refresh_tokens_.end()) {
        return std::nullopt;
    }
    return issue_access(found->second);
}

void Marketplace::set_access_token_lifetime(std::optional<std::chrono::milliseconds> lifetime) {
    std::lock_guard lock(mutex_);
    access_lifetime_ = lifetime;
}

std::optional<std::chrono::milliseconds> Marketplace::access_token_lifetime() const {
    std::lock_guard lock(mutex_);
    return access_lifetime_;
}

// With refresh_too false, renew_access still works and issues fresh access tokens.
void Marketplace::expire_tokens(bool refresh_too) {
    std::lock_guard lock(mutex_);
    access_tokens_.clear();
    if (refresh_too) {
        refresh_tokens_.clear();
    }
}

// Gives nothing both for an unknown e-mail and for an owner created without a host.
std::optional<long> Marketplace::host_of(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const auto found = owners_.find(lower_case(email));
    if (found == owners_.end()) {
        return std::nullopt;
    }
    return found->second.host_id;
}

// Scans every owner, since owners are keyed by e-mail and not by host id.
bool Marketplace::host_exists(long host_id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(owners_.begin(), owners_.end(),
                       [&](const auto& entry) { return entry.second.host_id == host_id; });
}

// at() throws for a missing gpu_name, gpu_memory or gpu_price, and handle() reports that as a 500.
// gpu_model defaults to gpu_name.
ordered_json Marketplace::add_gpu(long host_id, const ordered_json& fields) {
    std::lock_guard lock(mutex_);
    ordered_json record;
    record["id"] = next_gpu_id_++;
    record["host"] = host_id;
    record["gpu_name"] = fields.at("gpu_name");
    record["gpu_model"] = fields.value("gpu_model", fields.at("gpu_name"));
    record["gpu_memory"] = fields.at("gpu_memory");
    record["gpu_price"] = fields.at("gpu_price");
    record["gpu_availability"] = fields.value("gpu_availability", true);
    record["gpu_location"] = fields.value("gpu_location", "");
    record["created_at"] = iso_time_now();
    gpus_.push_back(record);
    return record;
}

// The filter compares text, so "1" matches host 1 but "01" does not.
ordered_json Marketplace::gpus(const std::optional<std::string>& host_filter) const {
    std::lock_guard lock(mutex_);
    ordered_json items = ordered_json::array();
    for (auto gpu = gpus_.rbegin(); gpu != gpus_.rend(); ++gpu) {
        if (host_filter && std::to_string((*gpu)["host"].get<long>()) != *host_filter) {
            continue;
        }
        items.push_back(*gpu);
    }
    return items;
}

// Fields are read before the lock is taken. A non-string id is ignored and a random UUID is used
// instead. An id already booked throws std::invalid_argument.
ordered_json Marketplace::book_session(long host_id, const ordered_json& fields) {
    Session session;
    session.id = text_field(fields, "id", random_uuid());
    session.host_id = host_id;
    session.created_at = iso_time_now();

    const std::string renter_first = text_field(fields, "renter_first_name", "Renter");
    const std::string renter_username = text_field(fields, "renter_username", "renter");
    const std::string renter_name = text_field(fields, "renter_name", renter_first);

    std::lock_guard lock(mutex_);
    if (sessions_.count(session.id) != 0) {
        throw std::invalid_argument("a session with this id exists already");
    }
    // The host's latest GPU, if any, is the one booked.
    ordered_json gpu = nullptr;
    for (auto it = gpus_.rbegin(); it != gpus_.rend(); ++it) {
        if ((*it)["host"] == host_id) {
            gpu = ordered_json{{"id", (*it)["id"]}, {"gpu_name", (*it)["gpu_name"]}};
            break;
        }
    }
    // A given gpu_name also renames the nested gpu copy; the stored GPU keeps its name.
    const std::string gpu_name = text_field(
        fields, "gpu_name", gpu.is_null() ? "Unknown GPU" : gpu["gpu_name"].get<std::string>());
    if (gpu.is_object()) {
        gpu["gpu_name"] = gpu_name;
    }
    ordered_json& record = session.record_fields;
    record["gpu"] = gpu;
    record["gpu_name"] = gpu_name;
    record["renter"] = {{"user", {{"first_name", renter_first}, {"username", renter_username}}}};
    record["renter_name"] = renter_name;
    // Relay fields are copied only when present, with whatever JSON type they have.
    for (const char* relay_field : {"ssh_host", "ssh_port", "ssh_username"}) {
        if (fields.contains(relay_field)) {
            record[relay_field] = fields.at(relay_field);
        }
    }
    if (fields.contains("record") && fields.at("record").is_object()) {
        session.record_overrides = fields.at("record");
    }
    // Only string entries of omit are kept; others are skipped.
    if (fields.contains("omit") && fields.at("omit").is_array()) {
        for (const auto& name : fields.at("omit")) {
            if (name.is_string()) {
                session.omitted_fields.push_back(name.get<std::string>());
            }
        }
    }
    sessions_[session.id] = session;
    // session_order_ keeps booking order, because sessions_ iterates by id.
    session_order_.push_back(session.id);
    return admin_record(session);
}

std::optional<Marketplace::Session> Marketplace::session(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The lock is held only inside all_sessions, and the copies are filtered outside it.
std::vector<Marketplace::Session> Marketplace::sessions_of(long host_id) const {
    std::vector<Session> result;
    for (Session& session : all_sessions()) {
        if (session.host_id == host_id) {
            result.push_back(std::move(session));
        }
    }
    return result;
}

std::vector<Marketplace::Session> Marketplace::all_sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<Session> result;
    for (const std::string& id : session_order_) {
        result.push_back(sessions_.at(id));
    }
    return result;
}

// Key order is fixed fields, record_fields, timestamps, then overrides, and each later step may
// replace an earlier key. Omissions come last, so record {"status":"X"} with omit ["status"]
// leaves no status at all.
ordered_json Marketplace::api_record(const Session& session) {
    ordered_json record;
    record["id"] = session.id;
    record["host"] = session.host_id;
    record["status"] = session.status;
    record["connection_status"] = session.connection_status;
    for (const auto& [name, value] : session.record_fields.items()) {
        record[name] = value;
    }
    record["created_at"] = session.created_at;
    record["start_time"] = session.start_time;
    record["end_time"] = session.end_time;
    for (const auto& [name, value] : session.record_overrides.items()) {
        record[name] = value;
    }
    for (const std::string& name : session.omitted_fields) {
        record.erase(name);
    }
    return record;
}

ordered_json Marketplace::admin_record(const Session& session) {
    ordered_json record = api_record(session);
    // Put back even when an override or an omission changed or removed it.
    record["id"] = session.id;  // the admin view always names the session
    record["ssh_password"] = session.ssh_password;
    record["connection_reports"] = session.connection_reports;
    record["metrics"] = session.metrics;
    return record;
}

ListShape Marketplace::list_shape(ListEndpoint endpoint) const {
    std::lock_guard lock(mutex_);
    return shapes_.at(endpoint);
}

void Marketplace::set_list_shape(ListEndpoint endpoint, ListShape shape) {
    std::lock_guard lock(mutex_);
    shapes_[endpoint] = shape;
}

// The results shape is always a single page: three items give count 3, next and previous null, and
// all three under results.
ordered_json Marketplace::list_reply(ListEndpoint endpoint, const ordered_json& items) const {
    if (list_shape(endpoint) == ListShape::array) {
        return items;
    }
    ordered_json page;
    page["count"] = items.size();
    page["next"] = nullptr;
    page["previous"] = nullptr;
    page["results"] = items;
    return page;
}

ordered_json Marketplace::list_shapes() const {
    std::lock_guard lock(mutex_);
    ordered_json shapes;
    for (const auto& [endpoint, shape] : shapes_) {
        shapes[to_text(endpoint)] = to_text(shape);
    }
    return shapes;
}

// Every value other than array reads as results.
const char* to_text(ListShape shape) {
    return shape == ListShape::array ? "array" : "results";
}

const char* to_text(ListEndpoint endpoint) {
    switch (endpoint) {
        case ListEndpoint::gpus:
            return "gpus";
        case ListEndpoint::pending:
            return "pending";
        case ListEndpoint::sessions:
            return "sessions";
    }
    return "";
}

std::optional<ListShape> list_shape_from(const std::string& text) {
    if (text == "array")
        return ListShape::array;
    if (text == "results")
        return ListShape::results;
    return std::nullopt;
}

std::optional<ListEndpoint> list_endpoint_from(const std::string& text) {
    if (text == "gpus")
        return ListEndpoint::gpus;
    if (text == "pending")
        return ListEndpoint::pending;
    if (text == "sessions")
        return ListEndpoint::sessions;
    return std::nullopt;
}

}  // namespace kestrova::devbackend

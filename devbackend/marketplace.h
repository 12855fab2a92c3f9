#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devbackend/credentials.h"
#include "devbackend/dev_request.h"

namespace kestrova::devbackend {

// How a list endpoint answers: a bare array, or a paginated object with `results`.
enum class ListShape { array, results };

// The lists whose shape can be switched.
enum class ListEndpoint { gpus, pending, sessions };

// The marketplace's state, in memory, safe to use from the server's threads at once.
class Marketplace {
  public:
    struct Owner {
        std::string email;
        PasswordHash password;
        std::optional<long> host_id;
    };

    struct Session {
        std::string id;
        long host_id = 0;
        std::string status = "PENDING";  // PENDING -> ACTIVE -> COMPLETED
        std::string connection_status = "PENDING";
        ordered_json record_fields;  // gpu, renter and relay fields, in record order
        ordered_json record_overrides = ordered_json::object();  // put in last, as they stand
        std::vector<std::string> omitted_fields;
        std::string ssh_password;
        ordered_json start_time;  // null until mark started
        ordered_json end_time;    // null until completed
        std::string created_at;
        ordered_json connection_reports = ordered_json::array();
        ordered_json metrics = ordered_json::array();
    };

    Marketplace();

    // ---- Accounts ----
    // Throws std::invalid_argument on an empty or duplicate e-mail or an empty password.
    Owner create_owner(const std::string& email, const std::string& password, bool with_host);
    // The access and refresh tokens of a new sign-in, or nothing for wrong credentials.
    std::optional<std::pair<std::string, std::string>> sign_in(const std::string& email,
                                                               const std::string& password);
    // The owner of a live access token; a token older than the lifetime is refused.
    std::optional<Owner> owner_for_token(const std::string& access_token) const;
    // A new access token for a refresh token that a sign-in gave, or nothing.
    std::optional<std::string> renew_access(const std::string& refresh_token);
    // How long an access token is accepted; none: for as long as the backend runs. Applies to
    // tokens already given as well.
    void set_access_token_lifetime(std::optional<std::chrono::milliseconds> lifetime);
    std::optional<std::chrono::milliseconds> access_token_lifetime() const;
    // Every access token given so far is refused from now on; with `refresh_too`, every refresh
    // token as well.
    void expire_tokens(bool refresh_too);
    std::optional<long> host_of(const std::string& email) const;
    bool host_exists(long host_id) const;

    // ---- GPUs ----
    ordered_json add_gpu(long host_id, const ordered_json& fields);
    // Newest registration first; only the host's when `host_filter` is given (text of its id).
    ordered_json gpus(const std::optional<std::string>& host_filter) const;

    // ---- Sessions ----
    // `fields` may hold `id`, `ssh_host`, `ssh_port`, `ssh_username`, `gpu_name`, `renter_name`,
    // `renter_first_name`, `renter_username`; `record` entries are put into the record as they
    // stand and `omit` names record fields to leave out (for unusual records).
    ordered_json book_session(long host_id, const ordered_json& fields);
    std::optional<Session> session(const std::string& id) const;
    // Applies `change` to the session under the lock; false when there is no such session.
    template <typename Change>
    bool change_session(const std::string& id, Change&& change) {
        std::lock_guard lock(mutex_);
        const auto found = sessions_.find(id);
        if (found == sessions_.end()) {
            return false;
        }
        change(found->second);
        return true;
    }
    std::vector<Session> sessions_of(long host_id) const;
    std::vector<Session> all_sessions() const;

    // The record the API shows for a session; the admin view adds what the agent sent.
    static ordered_json api_record(const Session& session);
    static ordered_json admin_record(const Session& session);

    // ---- List shapes ----
    ListShape list_shape(ListEndpoint endpoint) const;
    void set_list_shape(ListEndpoint endpoint, ListShape shape);
    ordered_json list_reply(ListEndpoint endpoint, const ordered_json& items) const;
    ordered_json list_shapes() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Owner> owners_;  // by lower-case e-mail
    struct AccessGrant {
        std::string owner_key;
        std::chrono::steady_clock::time_point issued;
    };
    std::string issue_access(const std::string& owner_key);  // under mutex_
    std::map<std::string, AccessGrant> access_tokens_;       // token digest -> grant
    std::optional<std::chrono::milliseconds> access_lifetime_;
    std::map<std::string, std::string> refresh_tokens_;
    long next_host_id_ = 1;
    long next_gpu_id_ = 1;
    std::vector<ordered_json> gpus_;  // in registration order
    std::map<std::string, Session> sessions_;
    std::vector<std::string> session_order_;
    std::map<ListEndpoint, ListShape> shapes_;
};

const char* to_text(ListShape shape);
const char* to_text(ListEndpoint endpoint);
std::optional<ListShape> list_shape_from(const std::string& text);
std::optional<ListEndpoint> list_endpoint_from(const std::string& text);

}  // namespace kestrova::devbackend

/*
 * Implements sign-in, sign-out and token renewal for the account. A sign-in runs
 * `sign_in_blocking` on a thread from `setup_.start_thread`, against a private BackendApi bound to
 * local credentials. It then posts the result to the account's thread, which applies it only while
 * `generation_` still matches. `lock_` guards the token, refresh token, host id,
 * `token_generation_` and `expired_`, and `kept_lock_` guards the kept credentials.
 * `renewal_lock_` lets one renewal run at a time. Every change of the token increments
 * `token_generation_`, so `renew` can tell whether the token a call saw refused has already been
 * replaced.
 */
#include "backend/account.h"

#include <QString>
#include <exception>
#include <stdexcept>

#include "backend/gpu_panel.h"
#include "backend/http_client.h"
#include "backend/json_rules.h"
#include "core/post_to.h"

namespace kestrova::backend {
namespace {

// `access` and `refresh` as text; an absent or empty value gives empty text.
std::string token_field(const nlohmann::json& response, const char* name) {
    const auto found = response.find(name);
    if (found == response.end() || json_rules::is_empty_value(*found)) {
        return {};
    }
    return json_rules::plain_text(*found);
}

// A response that is not an object yields two empty tokens rather than throwing. Callers decide
// what an empty access token means: `sign_in_tokens` and `refresh_blocking` throw on it.
Account::Tokens read_tokens(const nlohmann::json& response) {
    if (!response.is_object()) {
        return {};
    }
    return {token_field(response, "access"), token_field(response, "refresh")};
}

// The tokens of a sign-in at the backend; throws when it was refused or answered without them.
Account::Tokens sign_in_tokens(const BackendApi& api, const std::string& email,
                               const std::string& password) {
    // `calls::sign_in` tests the status, so a refused sign-in throws http::StatusError here,
    // before the checks below. The checks below only catch a successful status whose body is
    // unusable.
    const nlohmann::json response = api.sign_in(email, password);
    if (!response.is_object()) {
        throw std::runtime_error("Sign-in response is not a JSON object");
    }
    Account::Tokens tokens = read_tokens(response);
    // Only the access token is required; a response without a refresh token is accepted and leaves
    // `refresh` empty.
    if (tokens.access.empty()) {
        throw std::runtime_error("No access token in response");
    }
    return tokens;
}

}  // namespace

Account::Account(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
    // Makes the path join `api_base` as a path: "auth/refresh/" becomes "/auth/refresh/". An empty
    // path stays empty, since empty means renewal is not known.
    if (!setup_.refresh_path.empty() && setup_.refresh_path.front() != '/') {
        setup_.refresh_path.insert(0, "/");
    }
}

std::string Account::trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

bool Account::signed_in() const {
    std::lock_guard guard(lock_);
    return !token_.empty();
}

std::string Account::token_copy() const {
    std::lock_guard guard(lock_);
    return token_;
}

nlohmann::json Account::host_id_copy() const {
    std::lock_guard guard(lock_);
    return host_id_;
}

bool Account::holds_refresh_token() const {
    std::lock_guard guard(lock_);
    return !refresh_token_.empty();
}

bool Account::sign_in_expired() const {
    std::lock_guard guard(lock_);
    return expired_;
}

// Bumping the generation marks the test token as new, so a renewal still pending for the previous
// generation reports renewed instead of replacing it.
void Account::set_credentials_for_testing(const std::string& token, const nlohmann::json& host_id) {
    std::lock_guard guard(lock_);
    token_ = token;
    host_id_ = host_id;
    ++token_generation_;
    expired_ = false;
}

Renewal Account::renew(std::uint64_t refused) {
    // Calls that meet the refusal together wait here; the first renews, the others find a newer
    // token generation and repeat their call with it.
    std::lock_guard renewing(renewal_lock_);
    // The refresh token is copied under `lock_` so the network calls below run without it. Only
    // `renewal_lock_` is held through them, which is why other renewers wait rather than renew
    // again.
    std::string refresh_token;
    {
        std::lock_guard guard(lock_);
        if (token_.empty()) {
            return Renewal::failed;  // signed out: nothing to renew
        }
        // Example: two calls both send with generation 4 and are refused. The first renews and the
        // generation becomes 5. The second then finds 5 != 4 and returns renewed, repeating its
        // call without a second renewal.
        if (token_generation_ != refused) {
            return Renewal::renewed;
        }
        if (expired_) {
            return Renewal::expired;  // told once already; the owner must sign in
        }
        refresh_token = refresh_token_;
    }
    std::optional<Tokens> fresh;
    try {
        // The refresh path is tried first. A refusal there (nothing returned) falls through to
        // signing in again with the kept credentials. When neither gives tokens, `fresh` stays
        // empty and the sign-in is marked expired below.
        if (!setup_.refresh_path.empty() && !refresh_token.empty()) {
            fresh = refresh_blocking(refresh_token);
        }
        if (!fresh) {
            fresh = sign_in_again_blocking();
        }
    } catch (const std::exception& error) {
        // No answer (or a failing backend) says nothing of the sign-in: a later call tries again.
        log(std::string("[WARNING] The sign-in could not be renewed now: ") + error.what());
        return Renewal::failed;
    }
    {
        std::lock_guard guard(lock_);
        // Checked again because a sign-out or a new sign-in may have replaced the token while the
        // network calls ran without `lock_`. That newer state wins and the fresh tokens are
        // dropped.
        if (token_generation_ != refused || token_.empty()) {
            return token_.empty() ? Renewal::failed : Renewal::renewed;  // signed in or out
        }
        if (fresh) {
            token_ = fresh->access;
            // A renewal that hands back no refresh token keeps the previous one, so the next
            // renewal can still use it.
            if (!fresh->refresh.empty()) {
                refresh_token_ = fresh->refresh;
            }
            ++token_generation_;
            return Renewal::renewed;
        }
        // Set under `lock_`, so later renewals for the same generation stop at the `expired_`
        // check above, and the signal below is emitted once per expiry.
        expired_ = true;
    }
    log("[ERROR] The backend no longer accepts this sign-in: sign in again to take new rentals "
        "(live sessions go on serving)");
    // `renew` may run on any thread; `post_to` delivers the signal on the account's thread, like
    // the sign-in signals.
    post_to(this, [this] { emit signInExpired(); });
    return Renewal::expired;
}

void Account::keep_credentials(const std::string& email, const std::string& password) {
    std::lock_guard guard(kept_lock_);
    // Replaces any pair kept before.
    kept_.emplace(trimmed(email), trimmed(password));
}

void Account::forget_kept_credentials() {
    std::lock_guard guard(kept_lock_);
    kept_.reset();
}

bool Account::keeps_credentials() const {
    std::lock_guard guard(kept_lock_);
    return kept_.has_value();
}

std::optional<Account::Tokens> Account::sign_in_again_blocking() const {
    std::optional<std::pair<std::string, std::string>> kept;
    {
        std::lock_guard guard(kept_lock_);
        // Copied out so `kept_lock_` is not held during the network call.
        kept = kept_;
    }
    if (!kept) {
        return std::nullopt;
    }
    // The BackendApi reads these locals and has no renewer, so this sign-in's own answer is not
    // renewed. The account's fields change only when `renew` applies the result.
    std::mutex lock;
    std::string token;
    nlohmann::json host_id = nullptr;
    const BackendApi api(setup_.api_base, lock, token, host_id);
    try {
        return sign_in_tokens(api, kept->first, kept->second);
    } catch (const http::StatusError& error) {
        // A 4xx status means the backend answered and refused. Other statuses and transport errors
        // are rethrown, so `renew` reports failed, not expired, and a later call can try again.
        if (error.status() >= 400 && error.status() < 500) {
            return std::nullopt;  // the kept password is no good any more
        }
        throw;
    }
}

std::optional<Account::Tokens> Account::refresh_blocking(const std::string& refresh_token) const {
    // Not authorised, so no bearer header is sent; the refresh token in the body is what the
    // backend checks. The call has a 15-second limit, its status is tested and its response is
    // read.
    const CallSpec renewal{"POST", setup_.refresh_path, {},   true,
                           15,     StatusRule::tested,  true, false};
    nlohmann::ordered_json body;
    body["refresh"] = refresh_token;
    nlohmann::json response;
    try {
        response = call(setup_.api_base, renewal, {}, {}, {}, body);
    } catch (const http::StatusError& error) {
        if (error.status() >= 400 && error.status() < 500) {
            return std::nullopt;  // refused: the refresh token is no good either
        }
        throw;
    }
    const Tokens tokens = read_tokens(response);
    if (tokens.access.empty()) {
        throw std::runtime_error("No access token in the renewal's response");
    }
    return tokens;
}

void Account::sign_in(const std::string& email, const std::string& password) {
    log("Logging in as " + email + "...");
    // `sign_out` increments `generation_`, so a result posted for the generation captured here is
    // dropped if a sign-out came in between.
    signing_in_ = true;
    const std::uint64_t generation = generation_;
    try {
        // The e-mail and password are captured by value because the thread outlives this call.
        setup_.start_thread([this, email, password, generation] {
            try {
                auto [credentials, panel] = sign_in_blocking(email, password);
                // Results are applied on the account's thread through `post_to`. That is why
                // `generation_` and `signing_in_` need no lock while the tokens still take
                // `lock_`.
                post_to(this, [this, generation, credentials = std::move(credentials),
                               panel = std::move(panel)] {
                    if (generation != generation_) {
                        return;  // signed out meanwhile
                    }
                    signing_in_ = false;
                    {
                        std::lock_guard guard(lock_);
                        token_ = credentials.token;
                        refresh_token_ = credentials.refresh_token;
                        host_id_ = credentials.host_id;
                        ++token_generation_;
                        expired_ = false;
                    }
                    if (panel) {
                        emit gpuPanelChanged(QString::fromStdString(*panel));
                    }
                    emit signedIn();
                });
            } catch (const std::exception& error) {
                const std::string text = error.what();
                log("[ERROR] Login failed: " + text);
                // A failure that arrives after a sign-out is dropped too, leaving `signing_in_` as
                // `sign_out` set it.
                post_to(this, [this, generation, text] {
                    if (generation == generation_) {
                        signing_in_ = false;
                        emit signInFailed(QString::fromStdString(text));
                    }
                });
            }
        });
    } catch (...) {
        // If the thread could not be started, no result will ever clear the flag, so it is reset
        // here before rethrowing.
        signing_in_ = false;
        throw;
    }
}

std::pair<Account::Credentials, std::optional<std::string>> Account::sign_in_blocking(
    const std::string& email, const std::string& password) const {
    // The sign-in's own credentials: the account's take them only once the whole sign-in has
    // answered and the owner has not signed out meanwhile.
    std::mutex lock;
    Credentials credentials;
    credentials.host_id = nullptr;
    // The api reads `credentials.token` and `host_id` under the local lock. The host-profile and
    // GPU calls below therefore carry the token just received without touching the account's
    // fields.
    const BackendApi api(setup_.api_base, lock, credentials.token, credentials.host_id);

    const Tokens tokens = sign_in_tokens(api, email, password);
    {
        std::lock_guard guard(lock);
        credentials.token = tokens.access;
        credentials.refresh_token = tokens.refresh;
    }
    log("[SUCCESS] Login successful");

    std::optional<std::string> panel;
    // `read_host_id` and `read_gpu_panel` log their failures instead of throwing, so the sign-in
    // succeeds without them. The panel is read only once a host id was found.
    const nlohmann::json host_id = read_host_id(api);
    if (!host_id.is_null()) {
        {
            std::lock_guard guard(lock);
            credentials.host_id = host_id;
        }
        panel = read_gpu_panel(api);
    }
    return {credentials, panel};
}

nlohmann::json Account::read_host_id(const BackendApi& api) const {
    try {
        const HostProfile profile = api.host_profile();
        if (profile.id.is_null()) {
            log("[WARNING] No host profile found for this user");
            return nullptr;
        }
        log("[SUCCESS] Host ID: " + json_rules::plain_text(profile.id));
        return profile.id;
    } catch (const std::exception& error) {
        log(std::string("[ERROR] Failed to get host info: ") + error.what());
        return nullptr;
    }
}

std::optional<std::string> Account::read_gpu_panel(const BackendApi& api) const {
    try {
        const nlohmann::json gpus = api.gpu_list();
        // An empty list still yields text (the no-GPU text), so the panel is updated. Otherwise
        // only the first item is shown.
        if (gpus.empty()) {
            log("[WARNING] No GPU registered");
            return std::string(gpu_panel::no_gpu_text);
        }
        const auto first = gpu_panel::read_registered_gpu(gpus.at(0));
        log("[SUCCESS] GPU loaded: " + first.name);
        return gpu_panel::registered_gpu_text(first);
    } catch (const std::exception& error) {
        log(std::string("[ERROR] Failed to load GPU info: ") + error.what());
        return std::nullopt;
    }
}

// `forget_kept_credentials` runs before `lock_` is taken, keeping `kept_lock_` outside `lock_`.
// Incrementing `generation_` makes any sign-in in flight drop its result. With the token cleared,
// a renewal running meanwhile returns failed.
void Account::sign_out() {
    forget_kept_credentials();
    ++generation_;
    signing_in_ = false;
    std::lock_guard guard(lock_);
    token_.clear();
    refresh_token_.clear();
    host_id_ = nullptr;
    ++token_generation_;
    expired_ = false;
}

}  // namespace kestrova::backend

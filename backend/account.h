#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/backend_api.h"
#include "core/background_threads.h"

namespace kestrova::backend {

// The owner's account at the backend: sign-in (with the host profile and the GPU list), the
// tokens and host id it yields, and sign-out. Methods return at once; the calls run on a thread
// of their own and their results arrive as signals on the account's thread. A result of a
// sign-in that began before a sign-out is dropped.
//
// A token the backend refuses is renewed by whichever call meets the refusal first, once for
// all the calls that meet it meanwhile: with the refresh token at the refresh path when one is
// configured, else (or when that is refused) by signing in again with the credentials the owner
// chose to keep (`keep_credentials`). When
// neither works the sign-in has expired: the owner is told once, calls fail with SignInExpired
// until the owner signs in again.
class Account : public QObject {
    Q_OBJECT

  public:
    struct Tokens {
        std::string access;
        std::string refresh;
    };
    struct Setup {
        std::string api_base;
        std::function<void(const std::string&)> log;
        ThreadStarter start_thread;
        // Where the backend renews an access token, under the API base (e.g. "/auth/refresh/");
        // empty: this backend's renewal is not known, so a refused token is not renewed.
        std::string refresh_path;
    };

    explicit Account(Setup setup, QObject* parent = nullptr);

    // Starts signing in with the trimmed e-mail and password; both must be non-empty.
    void sign_in(const std::string& email, const std::string& password);
    // Forgets the tokens and the host id; a sign-in under way is dropped when it answers.
    void sign_out();

    // The owner chose to stay signed in: a refused token may be renewed by signing in again with
    // these. Held in memory only; the credential store keeps them across runs.
    void keep_credentials(const std::string& email, const std::string& password);
    void forget_kept_credentials();
    bool keeps_credentials() const;

    bool signed_in() const;
    bool signing_in() const { return signing_in_; }
    // Which sign-in the account is in; a flow started in an earlier one applies no result.
    std::uint64_t generation() const { return generation_; }

    // The backend calls as this account makes them: each copies the token and host id at the
    // moment it is built. Valid while the account lives.
    BackendApi api() {
        return BackendApi(setup_.api_base, lock_, token_, host_id_, &token_generation_,
                          [this](std::uint64_t refused) { return renew(refused); });
    }
    // Renews the token of generation `refused`, from any thread; see the class comment.
    Renewal renew(std::uint64_t refused);
    // The backend took neither the token nor its renewal, and the owner has not signed in since.
    bool sign_in_expired() const;

    // Reads the GPU list through `api` on the caller's thread and returns the panel's text,
    // logging what it found; nothing when the list could not be read.
    std::optional<std::string> read_gpu_panel(const BackendApi& api) const;

    static std::string trimmed(const std::string& text);

    std::string token_copy() const;
    nlohmann::json host_id_copy() const;
    bool holds_refresh_token() const;
    // Tests: a signed-in state without a backend to sign in at.
    void set_credentials_for_testing(const std::string& token, const nlohmann::json& host_id);

  signals:
    void signedIn();
    void signInFailed(const QString& reason);
    // Emitted once per expiry; signedIn follows when the owner signs in again.
    void signInExpired();
    void gpuPanelChanged(const QString& text);

  private:
    struct Credentials {
        std::string token;
        std::string refresh_token;
        nlohmann::json host_id;
    };
    // The sign-in's calls, on its own thread; throws when sign-in itself failed.
    std::pair<Credentials, std::optional<std::string>> sign_in_blocking(
        const std::string& email, const std::string& password) const;
    // The host profile's id; null when there is none or it could not be read (logged).
    nlohmann::json read_host_id(const BackendApi& api) const;
    // Signs in again with the kept credentials: nothing when there are none
    // or the backend refused them; throws when it could not be asked.
    std::optional<Tokens> sign_in_again_blocking() const;
    // A new access token (and a refresh token when the backend turns them over), or nothing when
    // the backend refused; throws when it could not be asked.
    std::optional<Tokens> refresh_blocking(const std::string& refresh_token) const;
    void log(const std::string& message) const { setup_.log(message); }

    Setup setup_;
    std::mutex renewal_lock_;  // one renewal at a time; never taken under lock_
    mutable std::mutex lock_;  // guards the token, the refresh token and the host id
    std::string token_;
    std::string refresh_token_;  // held while signed in; sent only to renew the access token
    nlohmann::json host_id_;
    std::uint64_t token_generation_ = 0;  // under lock_: counts changes of the token
    bool expired_ = false;                // under lock_
    std::uint64_t generation_ = 0;        // account's thread only
    bool signing_in_ = false;             // account's thread only
    mutable std::mutex kept_lock_;        // guards kept_; never taken under lock_
    std::optional<std::pair<std::string, std::string>> kept_;  // e-mail and password
};

}  // namespace kestrova::backend
